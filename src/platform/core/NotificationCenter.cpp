#include "platform/core/NotificationCenter.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace lorvane {

struct NotificationCenter::Observation::Entry {
    Entry(std::string name, const void* sender, Handler handler)
        : name(std::move(name)), sender(sender), handler(std::move(handler))
    {
    }
    const std::string name; // empty: every name
    const void* const sender; // null: any sender
    const Handler handler;
    std::atomic<bool> active { true };
};

struct NotificationCenter::Observation::Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Entry>> entries; // in registration order

    void remove(const std::shared_ptr<Entry>& entry)
    {
        entry->active = false;
        std::lock_guard lock(mutex);
        std::erase(entries, entry);
    }
};

NotificationCenter::Observation::Observation(std::weak_ptr<Registry> registry, std::shared_ptr<Entry> entry)
    : registry_(std::move(registry)), entry_(std::move(entry))
{
}

NotificationCenter::Observation::Observation(Observation&& other) noexcept
    : registry_(std::move(other.registry_)), entry_(std::move(other.entry_))
{
}

NotificationCenter::Observation& NotificationCenter::Observation::operator=(Observation&& other) noexcept
{
    if (this != &other) {
        reset();
        registry_ = std::move(other.registry_);
        entry_ = std::move(other.entry_);
    }
    return *this;
}

NotificationCenter::Observation::~Observation() { reset(); }

void NotificationCenter::Observation::reset()
{
    if (!entry_)
        return;
    if (auto registry = registry_.lock())
        registry->remove(entry_);
    else
        entry_->active = false;
    entry_.reset();
    registry_.reset();
}

bool NotificationCenter::Observation::isActive() const { return entry_ && entry_->active; }

NotificationCenter::NotificationCenter() : registry_(std::make_shared<Observation::Registry>()) { }

NotificationCenter::~NotificationCenter()
{
    std::lock_guard lock(registry_->mutex);
    for (const auto& entry : registry_->entries)
        entry->active = false;
}

// static
NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

NotificationCenter::Observation NotificationCenter::addObserver(std::string name, const void* sender, Handler handler)
{
    auto entry = std::make_shared<Observation::Entry>(std::move(name), sender, std::move(handler));
    {
        std::lock_guard lock(registry_->mutex);
        registry_->entries.push_back(entry);
    }
    return Observation(registry_, std::move(entry));
}

void NotificationCenter::post(std::string_view name, Value userInfo, const void* sender)
{
    std::vector<std::shared_ptr<Observation::Entry>> receivers;
    {
        std::lock_guard lock(registry_->mutex);
        for (const auto& entry : registry_->entries) {
            if ((entry->name.empty() || entry->name == name) && (!entry->sender || entry->sender == sender))
                receivers.push_back(entry);
        }
    }
    if (receivers.empty())
        return;
    const Notification notification { std::string(name), std::move(userInfo), sender };
    for (const auto& entry : receivers) {
        if (entry->active && entry->handler)
            entry->handler(notification);
    }
}

}
