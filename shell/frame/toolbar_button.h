#pragma once
// One 64x32 picture button of the toolbar. It shows the picture its owner
// gave it for its state (0 raised, 1 pressed) and asks for the pictures it
// lacks through the owner's picture request.

#include <QAbstractButton>
#include <QPixmap>

#include <array>
#include <functional>

namespace mvx {

class ToolbarButton : public QAbstractButton {
    Q_OBJECT
public:
    // The picture request: the button, the button number and state packed
    // as number << 8 | state, and the request type.
    using PictureRequest = std::function<void(ToolbarButton*, int numberAndState, int type)>;

    ToolbarButton(int number, PictureRequest request, QWidget* parent = nullptr);

    int number() const { return number_; }
    void setPicture(int state, const QPixmap& picture);
    const QPixmap& picture(int state) const { return pictures_[state ? 1 : 0]; }
    // Asks the owner for both pictures (request type 0).
    void requestPictures();

    QSize sizeHint() const override { return {64, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int number_;
    PictureRequest request_;
    std::array<QPixmap, 2> pictures_;
};

} // namespace mvx
