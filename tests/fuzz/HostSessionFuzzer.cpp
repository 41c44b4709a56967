// Arbitrary bytes from the device, and arbitrary timing, through the host session that nivex-cli
// runs on each port. The first bytes pick the operation and its options; the rest is a script of
// events: bytes in (as much as the byte says), time passing, the frame out, the port failing, an
// interrupt, each as the port driver tells it. Every frame the session sends must be whole and
// rightly summed, and whatever came it must end within its bound once the device falls silent,
// with an outcome and, but when done, a message.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>
#include <vector>

#include "host/HostSession.h"
#include "protocol/Frames.h"

using namespace nivex;
using namespace std::chrono_literals;

namespace {

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

class Script {
public:
    Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Done() const { return at_ >= size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::span<const std::uint8_t> Bytes(std::size_t count)
    {
        count = std::min(count, size_ - std::min(at_, size_));
        const std::span<const std::uint8_t> bytes(data_ + at_, count);
        at_ += count;
        return bytes;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

Request RequestOf(Script& script)
{
    Request request;
    const std::uint8_t what = script.Byte();
    request.What = static_cast<Operation>(what % 10);
    const std::uint8_t options = script.Byte();
    request.Minutes = 1 + options % 10;
    request.RodSendsAtOnce = options & 0x10;
    request.LowPowerSignal = options & 0x20;
    request.Force = options & 0x40;
    request.RunAfter = options & 0x80;
    request.DeviceId = script.Byte() * 39;
    request.SensorIndex = script.Byte() % 4;
    // An image of one to a few blocks: the upload's steps, not its length, are what vary.
    request.Image.assign(1 + script.Byte() * 3, 0xA5);
    request.ReplyTimeout = std::chrono::milliseconds(50 + script.Byte() * 8);
    return request;
}

// True when a frame went out: the driver tells FrameGone once it has left the port.
bool CheckActions(HostSession& session)
{
    bool sent = false;
    for (const Action& action : session.TakeActions())
        if (action.What == Action::Kind::Send) {
            Check(action.Frame.Bytes[0] == '*');
            Check(action.Frame.Checksum() == CommandChecksum(action.Frame));
            sent = true;
        }
    return sent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Script script(data, size);
    Micros now{};
    const std::uint32_t calendar = 1'700'000'000;
    const auto at = [&] { return Now{now, calendar + static_cast<std::uint32_t>(now / 1s)}; };
    HostSession session(RequestOf(script), at());
    bool frameOut = CheckActions(session);
    while (!script.Done() && !session.Finished()) {
        const std::uint8_t event = script.Byte();
        switch (event >> 5) {
        case 0:
        case 1:
        case 2:
            if (session.Listening())
                session.Receive(script.Bytes(event & 0x3Fu), at());
            break;
        case 3:
        case 4: now += std::chrono::milliseconds((event & 0x3Fu) * 10); break;
        case 5:
            if (std::exchange(frameOut, false))
                session.FrameGone(at());
            break;
        case 6: now += std::chrono::milliseconds((event & 0x1Fu) * 200); break;
        default:
            if (event & 0x10u)
                session.Interrupt(at());
            else
                session.PortLost(at(), static_cast<PortFailure>(event % 4));
            break;
        }
        session.Advance(at());
        frameOut = CheckActions(session) || frameOut;
    }
    // The device falls silent: the session ends on its own, within its bound.
    const Micros silentFrom = now;
    while (!session.Finished() && now - silentFrom < 30min) {
        if (std::exchange(frameOut, false))
            session.FrameGone(at());
        const auto due = session.NextDue();
        now = due && *due > now ? *due : now + 100ms;
        session.Advance(at());
        frameOut = CheckActions(session) || frameOut;
    }
    Check(session.Finished());
    const Report& report = session.Result();
    Check(report.Result != Outcome::Running);
    Check(report.Result == Outcome::Done || !report.Message.empty());
    return 0;
}
