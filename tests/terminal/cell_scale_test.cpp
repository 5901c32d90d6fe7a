// The window's whole-number scale: the model's pixels to device pixels and
// back, and the scale a display starts with.

#include "terminal/cell_scale.h"

#include <gtest/gtest.h>

#include "terminal/screen_model.h"

namespace mvx {
namespace {

TEST(CellScale, MapsModelPixelsToWholeDevicePixels) {
    struct Case {
        int factor, device, model, modelCeil;
    };
    const Case cases[] = {
        {1, 640, 640, 640},  {2, 1280, 640, 640}, {2, 1281, 640, 641},
        {3, 1000, 333, 334}, {3, -1, -1, 0},      {2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const CellScale s{c.factor};
        EXPECT_EQ(s.toModel(c.device), c.model) << c.factor << ' ' << c.device;
        EXPECT_EQ(s.toModelCeil(c.device), c.modelCeil) << c.factor << ' ' << c.device;
    }
    // A cell of the model at 2x: 16 x 32 device pixels, at the doubled place.
    ScreenModel m;
    const CellScale two{2};
    EXPECT_EQ(two.toDevice(m.cellRect(3, 2)), (Rect{32, 32, 48, 64}));
    EXPECT_EQ(two.toModel(Rect{33, 33, 47, 63}), (Rect{16, 16, 24, 32}));
    // 24 rows and 80 columns of a window at 3x.
    const CellScale three{3};
    EXPECT_EQ(three.toModel(24 * 16 * 3) / m.CYCHAR, 24);
    EXPECT_EQ(three.toDevice(ScreenModel::SCREENWIDTH * m.CXCHAR), 1920);
}

TEST(CellScale, StepsStayBetweenOneAndThree) {
    EXPECT_EQ(CellScale{1}.smaller().factor, 1);
    EXPECT_EQ(CellScale{1}.larger().factor, 2);
    EXPECT_EQ(CellScale{3}.larger().factor, 3);
    EXPECT_EQ(CellScale::clamped(0), 1);
    EXPECT_EQ(CellScale::clamped(9), 3);
    EXPECT_EQ(CellScale::forDevicePixelRatio(1.0), 1);
    EXPECT_EQ(CellScale::forDevicePixelRatio(1.25), 1);
    EXPECT_EQ(CellScale::forDevicePixelRatio(1.5), 2);
    EXPECT_EQ(CellScale::forDevicePixelRatio(2.0), 2);
    EXPECT_EQ(CellScale::forDevicePixelRatio(4.0), 3);
    EXPECT_EQ(CellScale::forDevicePixelRatio(0.0 / 0.0), 1);
}

} // namespace
} // namespace mvx
