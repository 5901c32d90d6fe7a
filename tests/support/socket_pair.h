#pragma once
// A connected pair of stream sockets, the two ends of a line, and a run of
// a sender on one end and a receiver on the other.

#include <future>
#include <utility>

namespace mvx::test {

// Both ends are closed when the pair goes, unless closed before.
struct SocketPair {
    SocketPair(); // aborts the test program when no pair can be made
    ~SocketPair();
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
    int a = -1;
    int b = -1;
    void closeA();
    void closeB();
};

// shutdown(SHUT_RDWR) of one end.
void shutDownEnd(int fd);

// Runs receiver on its own thread and sender on this one, each with one end
// of a socket pair, and gives both results. When the sender is done its
// end is shut down, so a receiver still waiting sees the line close.
template <class Sender, class Receiver> auto runOnSocketPair(Sender&& sender, Receiver&& receiver) {
    SocketPair sp;
    auto received = std::async(std::launch::async, [&] { return receiver(sp.b); });
    auto sent = sender(sp.a);
    shutDownEnd(sp.a);
    return std::make_pair(std::move(sent), received.get());
}

} // namespace mvx::test
