#pragma once
// A text field of the progress dialog that keeps its text whole and shows
// as much of it as fits: a long name or message is shortened with an
// ellipsis where it is drawn, and the whole of it is the field's tool tip.

#include <QFrame>
#include <QString>

namespace mvx {

class ElidedField : public QFrame {
    Q_OBJECT
public:
    explicit ElidedField(QWidget* parent = nullptr, Qt::Alignment alignment = Qt::AlignLeft);

    void setText(const QString& text);
    // The whole text.
    const QString& text() const { return text_; }
    // What is drawn at the field's present width.
    QString shownText() const;
    // Where a text too long is shortened.
    void setElideMode(Qt::TextElideMode mode) { mode_ = mode; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    Qt::Alignment alignment_;
    Qt::TextElideMode mode_ = Qt::ElideRight;
};

} // namespace mvx
