#include "engine/held_parking.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace boot {
namespace {

struct Parking {
    std::mutex mutex;
    std::vector<std::shared_ptr<void>> kits;
};

Parking& TheParking() {
    // Never destroyed, not even by the exit's static destructors: the held calls outlive them.
    static Parking* parking = new Parking;
    return *parking;
}

}  // namespace

void ParkHeld(std::shared_ptr<void> kit) {
    Parking& p = TheParking();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.kits.push_back(std::move(kit));
}

std::size_t ParkedCount() {
    Parking& p = TheParking();
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.kits.size();
}

void EndProcessIfParked() {
    if (ParkedCount() == 0) {
        return;
    }
    std::fflush(nullptr);
    std::_Exit(kHeldWorkerExitCode);
}

}  // namespace boot
