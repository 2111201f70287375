#pragma once

// A sequence that only records what its host hands it, with a view and a link that do
// nothing: for the tests of the hosts that run a sequence's handlers in a window.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/boot_engine.h"
#include "engine/boot_link.h"
#include "sequence/sequence_view.h"
#include "sequence/update_sequence.h"

namespace testsupport {

class ProbeSequence final : public seq::UpdateSequence {
public:
    ProbeSequence(boot::BootEngine& e, boot::NotificationSink& o, seq::SequenceView& v)
        : UpdateSequence(e, o, v) {}
    void OnUpdateClick() override {}
    void OnTimer(int id) override { events.push_back("tick " + std::to_string(id)); }
    void OnBootResponse(std::uint8_t code, const boot::Notification&) override {
        events.push_back("response " + std::to_string(code));
    }
    void OnBootNoResponse(std::uint8_t) override {}
    void QueueErase() override {}
    void EndVerified(seq::Outcome) override {}
    void EndWithoutUpdate(seq::Outcome) override {}
    /// A connection number for notifications to carry; no worker is needed.
    void Connect() {
        StartConnection();
        engine_.StopWorker();
    }
    std::vector<std::string> events;
};

class NullView final : public seq::SequenceView {
public:
    void AppendLog(const std::string&) override {}
    void ShowMessage(const std::string&, seq::MessageStyle) override {}
    void Pause(std::uint32_t) override {}
    void StartTimer(std::uint32_t) override {}
    void StopTimer() override {}
    void ShowProgress(bool) override {}
    void SetProgress(std::uint32_t, std::uint32_t) override {}
    std::string HexPath() override { return {}; }
};

class NullLink final : public boot::BootLink {
public:
    std::size_t ReadChunk(std::uint8_t*, std::size_t) override { return 0; }
    void WriteFrame(const std::uint8_t*, std::size_t) override {}
};

}  // namespace testsupport
