#pragma once
// The status line's percent meter (control id 1004). It keeps a range and a
// position; how it is coloured and labelled is asked of its owner each time
// it paints, the way the frame answers the meter's colour query.

#include <QColor>
#include <QFrame>
#include <QString>

#include <functional>

namespace mvx {

struct MeterLook {
    QColor text;
    QColor background;
    QString label;
};

// The frame's answer for the free-memory meter: white text, pure green above
// 20 per cent and pure red at or below, labelled "Free Mem N%".
MeterLook freeMemoryMeterLook(int position);

class PercentMeter : public QFrame {
    Q_OBJECT
public:
    explicit PercentMeter(QWidget* parent = nullptr);

    void setRange(int fullScale);              // meter message 4040
    void setPosition(int position);            // meter message 4042
    int position() const { return position_; } // meter message 4043
    int range() const { return range_; }

    // Asked for colours and label at every paint. The answer only takes
    // effect in that paint: nothing asked here schedules another one.
    void setLookQuery(std::function<MeterLook(int)> query) { lookQuery_ = std::move(query); }
    MeterLook currentLook() const;
    int paintCount() const { return paintCount_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int range_ = 100;
    int position_ = 0;
    int paintCount_ = 0;
    std::function<MeterLook(int)> lookQuery_;
};

} // namespace mvx
