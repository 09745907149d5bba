#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace lorvane {

// Internal to the headless machine: handlers the program installs (key
// monitors, event taps, power handlers), each kept for as long as the handle
// add() returned lives. `Handle` is the interface's handle class (with a
// virtual destructor); a handle may outlive its list.
//
// Threads: main thread only.
template <class Handle, class Handler> class HandlerList {
public:
    [[nodiscard]] std::unique_ptr<Handle> add(Handler handler)
    {
        const uint64_t id = entries_->nextId++;
        entries_->handlers.emplace_back(id, std::make_shared<Handler>(std::move(handler)));
        return std::make_unique<Removal>(entries_, id);
    }

    // The handlers now, in the order they were added: a copy, since a
    // handler may add or remove handlers while they run.
    std::vector<std::shared_ptr<Handler>> snapshot() const
    {
        std::vector<std::shared_ptr<Handler>> handlers;
        for (const auto& [id, handler] : entries_->handlers)
            handlers.push_back(handler);
        return handlers;
    }

private:
    struct Entries {
        std::vector<std::pair<uint64_t, std::shared_ptr<Handler>>> handlers;
        uint64_t nextId = 1;
    };

    class Removal final : public Handle {
    public:
        Removal(std::weak_ptr<Entries> entries, uint64_t id)
            : entries_(std::move(entries))
            , id_(id)
        {
        }
        ~Removal() override
        {
            if (std::shared_ptr<Entries> entries = entries_.lock())
                std::erase_if(entries->handlers, [this](const auto& entry) { return entry.first == id_; });
        }

    private:
        std::weak_ptr<Entries> entries_;
        uint64_t id_;
    };

    std::shared_ptr<Entries> entries_ = std::make_shared<Entries>();
};

}
