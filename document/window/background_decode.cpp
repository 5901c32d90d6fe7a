/*
 * A single worker thread, started by the first request, takes the pending size, decodes it without
 * holding the lock, and posts the image to the window's thread, where done_ runs. A size moves
 * from pending_ to decoding_ to undelivered_ under mutex_, so busy() sees no gap between the
 * stages.
 */
#include "document/window/background_decode.h"

namespace mvx {

BackgroundDecode::BackgroundDecode(fif::FifEngine& engine, std::span<const uint8_t> fif,
                                   int32_t displayResolution, Done done)
    : engine_(engine), fif_(fif), displayResolution_(displayResolution), done_(std::move(done)) {}

BackgroundDecode::~BackgroundDecode() {
    {
        // Set under the lock, so the worker cannot test its wait condition, miss the change and
        // then sleep through the wake-up.
        const std::lock_guard lock(mutex_);
        stop_ = true;
        pending_.reset();
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    // receiver_ goes next, and with it any result still queued for it.
}

void BackgroundDecode::request(doc::Size size) {
    {
        const std::lock_guard lock(mutex_);
        pending_ = size;
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_one();
}

bool BackgroundDecode::busy() const {
    const std::lock_guard lock(mutex_);
    return pending_.has_value() || decoding_ || undelivered_ > 0;
}

void BackgroundDecode::run() {
    for (;;) {
        doc::Size size;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || pending_.has_value(); });
            if (stop_) return;
            size = *pending_;
            // Emptied before decoding, so a size asked for meanwhile waits its turn: 200 then 300,
            // requested during 100, leave only 300 to decode.
            pending_.reset();
            decoding_ = true;
        }
        fif::FIFRESOLUTION r;
        r.XSIZE = static_cast<uint16_t>(size.width);
        r.YSIZE = static_cast<uint16_t>(size.height);
        DecodedImage image = decodeImage(engine_, fif_, displayResolution_, r);
        {
            const std::lock_guard lock(mutex_);
            decoding_ = false;
            ++undelivered_;
        }
        QMetaObject::invokeMethod(
            &receiver_,
            [this, size, image = std::move(image)]() mutable {
                {
                    // Released before done_ runs, which may then call request() or busy() without
                    // deadlock.
                    const std::lock_guard lock(mutex_);
                    --undelivered_;
                }
                done_(size, std::move(image));
            },
            Qt::QueuedConnection);
    }
}

} // namespace mvx
