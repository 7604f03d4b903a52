#include "platform/cancel.hpp"

#include <utility>

namespace quenvar::platform {
namespace {

// In one translation unit: mingw's linker rejects an inline thread_local that needs
// construction (its TLS init function is emitted in every unit that uses it).
thread_local std::shared_ptr<const CancelFlag> current_cancel;

}  // namespace

bool cancellable() { return current_cancel != nullptr; }
bool cancel_requested() { return current_cancel && current_cancel->cancelled(); }

CancelScope::CancelScope(std::shared_ptr<const CancelFlag> flag)
    : previous_(std::exchange(current_cancel, std::move(flag))) {}
CancelScope::~CancelScope() { current_cancel = std::move(previous_); }

}  // namespace quenvar::platform
