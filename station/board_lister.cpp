/*
 * Holds the parts of board listing that do not depend on the system's device interface: the glob
 * matcher behind the port patterns, the search for a USB port chain in a sysfs path, and the
 * lister for HID bootloaders. Match walks pattern and name together, calling itself for what
 * follows a star and InSet for a bracket set. The HID lister takes the devices found and fills in
 * slot, device key and unit through SlotOf, DeviceOf and UnitOfPort, which each platform defines
 * for itself.
 */
#include <cctype>
#include <cstddef>

#include "station/board_lister.h"
#include "station/board_run.h"

namespace station {
namespace {

#ifdef _WIN32
constexpr bool kFoldCase = true;
constexpr bool kSlashIsSpecial = false;
#else
constexpr bool kFoldCase = false;
constexpr bool kSlashIsSpecial = true;
#endif

// The cast matters: toupper is undefined for negative values, which a plain char above 0x7F can
// have.
char Fold(char c) {
    return kFoldCase ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
}

// [...] at p (p at '['): true with *end past ']' when c is in the set; a set without its ']'
// is an ordinary '['.
bool InSet(const std::string& p, std::size_t i, char c, std::size_t* end, bool* isSet) {
    std::size_t j = i + 1;
    bool negate = false;
    if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
        negate = true;
        ++j;
    }
    bool matched = false;
    // A ']' in first place is a member, not the end: "[]a]" holds ']' and 'a', and *end becomes 4.
    bool first = true;
    for (; j < p.size() && (first || p[j] != ']'); ++j, first = false) {
        // A '-' just before the closing ']' is an ordinary member: "[a-]" takes 'a' or '-'.
        if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
            if (Fold(p[j]) <= Fold(c) && Fold(c) <= Fold(p[j + 2]))
                matched = true;
            // Lands on the range's last character; the loop's own step then passes it.
            j += 2;
        } else if (Fold(p[j]) == Fold(c)) {
            matched = true;
        }
    }
    // No closing ']' was found. *end stays unwritten, so the caller must look at *isSet first.
    if (j >= p.size()) {
        *isSet = false;
        return false;
    }
    *isSet = true;
    *end = j + 1;
    return matched != negate;
}

bool Match(const std::string& p, std::size_t pi, const std::string& n, std::size_t ni) {
    while (pi < p.size()) {
        const char pc = p[pi];
        if (pc == '*') {
            while (pi < p.size() && p[pi] == '*')
                ++pi;
            // A closing star takes the whole rest, on POSIX only if no '/' is left in it.
            if (pi == p.size()) {
                return !kSlashIsSpecial || n.find('/', ni) == std::string::npos;
            }
            // Tries each length for the star, from nothing to the whole rest. For "tty*0" and
            // "ttyS10" the '0' fails at k = 3 and 4 and matches at 5.
            for (std::size_t k = ni; k <= n.size(); ++k) {
                if (Match(p, pi, n, k))
                    return true;
                if (k < n.size() && kSlashIsSpecial && n[k] == '/')
                    return false;
            }
            return false;
        }
        if (ni >= n.size())
            return false;
        if (pc == '?') {
            if (kSlashIsSpecial && n[ni] == '/')
                return false;
            ++pi;
            ++ni;
            continue;
        }
        if (pc == '[') {
            std::size_t end = 0;
            bool isSet = false;
            const bool in = InSet(p, pi, n[ni], &end, &isSet);
            if (isSet) {
                // Even a negated set such as [!a] does not take '/' on POSIX.
                if (!in || (kSlashIsSpecial && n[ni] == '/'))
                    return false;
                pi = end;
                ++ni;
                continue;
            }
        }
        // A '[' that opened no set also ends up here and is compared as itself.
        if (Fold(pc) != Fold(n[ni]))
            return false;
        ++pi;
        ++ni;
    }
    // The whole name must be used up: "ttyS1" does not match "ttyS10".
    return ni == n.size();
}

bool IsUsbPath(const std::string& c) {
    // bus-port[.port...]: 1-1, 1-1.2, 3-10.4.1
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t start = i;
        while (i < c.size() && std::isdigit(static_cast<unsigned char>(c[i])))
            ++i;
        return i > start;
    };
    // Turns away the other folders of a sysfs path: "usb1" has no leading digit, "0000:00:14.0" no
    // '-' after its digits. "1-1.2:1.0" fails at its ':' in the loop below.
    if (!digits() || i >= c.size() || c[i] != '-')
        return false;
    ++i;
    if (!digits())
        return false;
    while (i < c.size()) {
        if (c[i] != '.')
            return false;
        ++i;
        if (!digits())
            return false;
    }
    return true;
}

class HidLister final : public BoardLister {
public:
    std::vector<BoardPort> List() override {
        std::vector<BoardPort> boards = detail::ListHidBootloaders();
        for (BoardPort& board : boards) {
            board.slot = SlotOf(board.path);
            board.device = DeviceOf(board.path);
            // The system's word first; the library's serial number where it has none.
            UnitIdentity unit = UnitOfPort(board.path);
            if (unit.serialNumber.empty())
                unit.serialNumber = board.unit.serialNumber;
            if (unit.usbId.empty())
                unit.usbId = board.unit.usbId;
            // Assigned last, because the fallbacks above still read the library's values from
            // board.unit. usbPath has no fallback.
            board.unit = std::move(unit);
        }
        return boards;
    }
};

}  // namespace

bool MatchesPattern(const std::string& pattern, const std::string& name) {
    return Match(pattern, 0, name, 0);
}

std::string UsbPathInSysfs(const std::string& sysfsPath) {
    std::string found;
    std::size_t start = 0;
    while (start <= sysfsPath.size()) {
        std::size_t slash = sysfsPath.find('/', start);
        if (slash == std::string::npos)
            slash = sysfsPath.size();
        const std::string component = sysfsPath.substr(start, slash - start);
        // Later matches overwrite earlier ones: the path runs from the root hub outwards, so 1-1
        // gives way to 1-1.2, the port farthest down the chain.
        if (IsUsbPath(component))
            found = component;
        start = slash + 1;
    }
    return found;
}

std::unique_ptr<BoardLister> MakeHidLister() {
    return std::make_unique<HidLister>();
}

}  // namespace station
