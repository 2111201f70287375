#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "engine/boot_frame.h"
#include "serial_updater/port_holders.h"
#include "serial_updater/serial_link.h"

namespace serial {
namespace {

speed_t SpeedOf(std::uint32_t baud) {
    switch (baud) {
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 921600:
            return B921600;
        default:
            return B0;
    }
}

std::string InUseCause(const std::string& path, const std::string& holder) {
    return "The port " + path + " is in use by another program" +
           (holder.empty() ? std::string(".") : " (" + holder + ").");
}

// One line that tells the cause of a failed open apart, for the log.
std::string OpenCause(int error, const std::string& path) {
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return "The port " + path + " does not exist (no such device).";
        case EACCES:
        case EPERM:
            return "No permission to open " + path + ": join the group that owns it (" +
                   PortGroup(path) + ") and log in again.";
        case EBUSY:
        case EWOULDBLOCK:
            return InUseCause(path, PortHolder(path));
        default:
            return "The port " + path + " cannot be opened: " + std::strerror(error) + ".";
    }
}

// Causes of a failed open that may pass by themselves, worth another try under --wait.
bool MayPass(int error) {
    return error == EACCES || error == EPERM || error == EBUSY || error == EWOULDBLOCK;
}

PortOpenResult Refused(int error, const std::string& path) {
    PortOpenResult refused{PortOpenResult::Status::CannotOpen, "", MayPass(error)};
    if (error == EBUSY || error == EWOULDBLOCK) {
        refused.holder = PortHolder(path);
        refused.cause = InUseCause(path, refused.holder);
    } else {
        refused.cause = OpenCause(error, path);
    }
    return refused;
}

PortOpenResult SettingsRefused(const std::string& path, std::uint32_t baud, int error) {
    return {PortOpenResult::Status::SettingsRefused,
            "The port " + path + " refused 8N1 at " + std::to_string(baud) +
                " baud: " + std::strerror(error) + ".",
            false};
}

// What a read or write of a port whose device was unplugged fails with: the driver's EIO,
// or ENODEV/ENXIO once the device node is gone.
bool GoneError(int error) {
    return error == EIO || error == ENODEV || error == ENXIO;
}

// A hang-up or an error on the descriptor: a USB serial port reports its removal so, and a
// terminal whose far end closed.
bool GoneEvents(short revents) {
    return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// The bytes end with a frame's EOT (one not escaped by a DLE): nothing more is due.
bool EndsFrame(const std::uint8_t* bytes, std::size_t count) {
    return count > 0 && bytes[count - 1] == boot::kEot &&
           (count < 2 || bytes[count - 2] != boot::kDle);
}

}  // namespace

SerialLink::~SerialLink() {
    ClosePort();
}

std::string SerialLink::DevicePath(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    return "/dev/" + name;
}

bool SerialLink::PortPresent(const std::string& name) {
    struct stat st {};
    return ::stat(DevicePath(name).c_str(), &st) == 0;
}

PortOpenResult SerialLink::OpenPort(const std::string& name, std::uint32_t baud) {
    ClosePort();
    disconnected_ = false;
    openedName_ = name;
    const std::string path = DevicePath(name);
    // Non-blocking: a port without carrier must not hold the open; reads and writes wait with
    // poll against their own bounds.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Refused(errno, path);
    // Not a terminal (/dev/null, a regular file): it takes no line settings, whoever else has
    // it open, so it is told so before anyone is blamed for holding it.
    if (::isatty(fd) == 0) {
        const int error = errno;
        ::close(fd);
        return SettingsRefused(path, baud, error);
    }
    // A tty is not exclusive by itself: two programs writing one board would interleave frames.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return Refused(error, path);
    }
    // A process that has the port open without a lock (a terminal program, ModemManager
    // probing a new port) would read our frames or write into the board's answers.
    const std::string holder = PortHolder(path);
    if (!holder.empty()) {
        ::close(fd);
        return {PortOpenResult::Status::CannotOpen, InUseCause(path, holder), true, holder};
    }
    (void)::ioctl(fd, TIOCEXCL);
    const int cancelFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (cancelFd < 0) {
        const int error = errno;
        ::close(fd);
        return {PortOpenResult::Status::CannotOpen, OpenCause(error, path)};
    }
    port = fd;
    cancelFd_ = cancelFd;

    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        tio = termios{};  // start from defined values
    }
    // Raw: the frames are binary, so no byte may be translated, dropped or taken as a control
    // character by the line discipline. The settings persist from whichever program had the
    // port before, and cfmakeraw leaves some alone: software flow control would swallow the
    // frames' 0x11 and 0x13 bytes, and RTS/CTS handshaking stalls every write on a board that
    // does not drive CTS.
    ::cfmakeraw(&tio);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
    tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CSTOPB | CSIZE | CRTSCTS);
#ifdef CMSPAR
    tio.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = SpeedOf(baud);
    const bool applied = speed != B0 && ::cfsetispeed(&tio, speed) == 0 &&
                         ::cfsetospeed(&tio, speed) == 0 && ::tcsetattr(fd, TCSANOW, &tio) == 0;
    if (!applied) {
        const int error = errno;
        ClosePort();
        return SettingsRefused(path, baud, error);
    }
    // Answers left over from an earlier connection must not meet this one's requests.
    (void)::tcflush(fd, TCIFLUSH);
    // RTS stays raised while the port is open; a pseudo-terminal has no modem lines.
    int rts = TIOCM_RTS;
    (void)::ioctl(fd, TIOCMBIS, &rts);
    quietGapUs_ = static_cast<std::uint32_t>(3 * 10 * 1000000ull / baud);  // three bytes' time
    return {PortOpenResult::Status::Opened, ""};
}

bool SerialLink::ClosePort() {
    if (port < 0) {
        return false;
    }
    // Unsent frames go: a tty's close otherwise waits for them to drain, up to 30 s on a USB
    // serial port whose board stopped reading.
    (void)::tcflush(port, TCOFLUSH);
    // The exclusive flag outlives this descriptor on a pseudo-terminal: left set, the next
    // run of a user without root is told the port is in use.
    (void)::ioctl(port, TIOCNXCL);
    ::close(port);  // the lock goes with the descriptor
    port = -1;
    ::close(cancelFd_);
    cancelFd_ = -1;
    return true;
}

void SerialLink::CancelPending() {
    if (cancelFd_ >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(cancelFd_, &one, sizeof one);
    }
}

int SerialLink::PollPort(short events, int timeoutMs, short* revents) {
    pollfd p[2] = {{port, events, 0}, {cancelFd_, POLLIN, 0}};
    const int ready = ::poll(p, 2, timeoutMs);
    *revents = ready > 0 ? p[0].revents : 0;
    if (ready > 0 && p[1].revents != 0) {
        *revents = 0;
        return -1;
    }
    return ready > 0 ? 1 : 0;
}

std::size_t SerialLink::ReadChunk(std::uint8_t* chunk, std::size_t capacity) {
    bytesRead = 0;
    if (port < 0) {
        return 0;
    }
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(kReadWaitMs);
    short revents = 0;
    const int ready = PollPort(POLLIN, kReadWaitMs, &revents);
    if (ready > 0 && GoneEvents(revents)) {
        disconnected_ = true;  // what came before the hang-up is still read
    }
    if (ready <= 0 || (revents & POLLIN) == 0) {
        return 0;  // nothing, cancelled, interrupted, or the device is gone
    }
    // On a line that delivers a byte at a time a response would reach the decoder in pieces,
    // one per pass of the worker and each pass ends with a 1 ms pause. So the read goes on
    // while the line is busy: until a frame's end, a quiet gap of a few byte times, a full
    // chunk or the read's bound, whichever comes first.
    const std::size_t limit = capacity < kChunkSize ? capacity : kChunkSize;
    std::size_t count = 0;
    for (;;) {
        const ssize_t n = ::read(port, chunk + count, limit - count);
        if (n > 0) {
            count += static_cast<std::size_t>(n);
        } else if (count == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            if (n < 0 && GoneError(errno)) {
                disconnected_ = true;
            }
            break;  // nothing after all, or the device is gone: what came so far stands
        }
        if (count == limit || EndsFrame(chunk, count)) {
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now());
        const long waitUs = std::min<long>(quietGapUs_, static_cast<long>(left.count()));
        if (waitUs <= 0) {
            break;
        }
        const timespec wait{0, waitUs * 1000};
        pollfd more{port, POLLIN, 0};
        if (::ppoll(&more, 1, &wait, nullptr) <= 0 || (more.revents & POLLIN) == 0) {
            break;  // the line went quiet
        }
    }
    bytesRead = static_cast<std::uint32_t>(count);
    return bytesRead;
}

void SerialLink::WriteFrame(const std::uint8_t* frame, std::size_t length) {
    if (port < 0) {
        return;
    }
    short none = 0;
    if (PollPort(0, 0, &none) < 0) {
        return;  // the worker is being stopped: nothing more goes out
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(kWriteWaitMs + static_cast<int>(length));
    std::size_t sent = 0;
    while (sent < length) {
        const ssize_t n = ::write(port, frame + sent, length - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            if (GoneError(errno)) {
                disconnected_ = true;
            }
            return;  // not reported: the resend policy covers a lost frame
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return;
        }
        // A board that takes no more data holds the write until its bound, or until
        // CancelPending ends the wait.
        short revents = 0;
        const int ready = PollPort(POLLOUT, static_cast<int>(left), &revents);
        if (ready < 0) {
            return;
        }
        if (ready > 0 && GoneEvents(revents)) {
            disconnected_ = true;
            return;
        }
    }
}

}  // namespace serial
