#pragma once
// Decodes a zoomed document's image again at a new size on a thread of its
// own, so that resizing the window never waits for the codec: the window
// shows the image it has, stretched, until the new one is ready.

#include <QObject>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "document/document_model.h"
#include "document/window/decoded_image.h"

namespace mvx {

class BackgroundDecode {
public:
    // Called on the window's thread with each image decoded.
    using Done = std::function<void(doc::Size size, DecodedImage image)>;

    // fif must outlive this object.
    BackgroundDecode(fif::FifEngine& engine, std::span<const uint8_t> fif,
                     int32_t displayResolution, Done done);
    // Waits for a decoding under way; results not yet delivered are dropped.
    ~BackgroundDecode();
    BackgroundDecode(const BackgroundDecode&) = delete;
    BackgroundDecode& operator=(const BackgroundDecode&) = delete;

    // Asks for the image at size; replaces a request not yet started, so
    // that a window dragged through many sizes decodes only the latest.
    void request(doc::Size size);
    // A request is waiting, being decoded, or its image not yet delivered.
    bool busy() const;

private:
    void run();

    fif::FifEngine& engine_;
    std::span<const uint8_t> fif_;
    int32_t displayResolution_;
    Done done_;
    QObject receiver_; // results reach the window's thread through it

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<doc::Size> pending_;
    bool decoding_ = false;
    int undelivered_ = 0;
    bool stop_ = false;
    std::thread thread_; // started by the first request
};

} // namespace mvx
