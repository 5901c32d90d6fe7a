/*
 * Runs the hang-up steps by hand and checks what goes to the port, when the flag drops and when
 * tick() reports the end. After start() the first tick is guard time, the second sends the escape,
 * and the third sends ATH0, calls the function given and clears the flag.
 */
#include "comm/dial/hang_up.h"

#include <gtest/gtest.h>

#include "tests/comm/dial/scripted_modem.h"

namespace mvx {
namespace {

using Write = test::ScriptedModem::Write;

TEST(HangUp, GuardEscapeThenHangUpWithLfCr) {
    test::ScriptedModem modem;
    int16_t flag = 0;
    HangUpSequence hangUp(flag, [&] { return &modem; });
    int offLine = 0;
    const auto show = [&] { ++offLine; };

    EXPECT_FALSE(hangUp.tick(show)) << "no sequence runs";
    hangUp.start();
    EXPECT_EQ(flag, 1);
    std::vector<bool> ended;
    for (int t = 1; t <= 3; ++t) {
        modem.tick = t;
        ended.push_back(hangUp.tick(show));
        EXPECT_EQ(flag, t < 3 ? 1 : 0) << "Exit is refused until the last step";
    }
    EXPECT_EQ(ended, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(modem.writes, (std::vector<Write>{{2, "+++"}, {3, std::string("ATH0\n\r", 6)}}));
    EXPECT_EQ(offLine, 1);
    modem.tick = 4;
    EXPECT_FALSE(hangUp.tick(show));
    EXPECT_EQ(modem.writes.size(), 2u);

    // A second command while one runs starts the steps again.
    hangUp.start();
    hangUp.tick(show);
    hangUp.tick(show);
    hangUp.start();
    EXPECT_EQ(hangUp.step(), 0);
    EXPECT_FALSE(hangUp.tick(show));
    // The third write is the escape of the second run; the tick after the restart is guard time
    // again and sends nothing.
    EXPECT_EQ(modem.writes.size(), 3u);
}

TEST(HangUp, WithoutAPortTheStepsStillEnd) {
    int16_t flag = 0;
    HangUpSequence hangUp(flag, [] { return static_cast<PORT*>(nullptr); });
    // The flag must drop even with nothing to write to, or Exit would stay refused.
    hangUp.start();
    hangUp.tick({});
    hangUp.tick({});
    EXPECT_TRUE(hangUp.tick({}));
    EXPECT_EQ(flag, 0);
}

} // namespace
} // namespace mvx
