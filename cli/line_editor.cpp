#include "cli/line_editor.h"

namespace quill {

void HeldOutput::hold() {
    const std::lock_guard<std::mutex> lock(mutex_);
    holding_ = true;
}

void HeldOutput::release() {
    const std::lock_guard<std::mutex> lock(mutex_);
    holding_ = false;
    writeHeldLocked();
}

bool HeldOutput::waiting() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return !held_.empty();
}

void HeldOutput::writeHeld() {
    const std::lock_guard<std::mutex> lock(mutex_);
    writeHeldLocked();
}

void HeldOutput::writeHeldLocked() {
    for (const auto& [target, text] : held_) {
        target->sputn(text.data(), static_cast<std::streamsize>(text.size()));
        target->pubsync();
    }
    held_.clear();
    heldSize_ = 0;
}

bool HeldOutput::put(std::streambuf* target, const char* text, std::streamsize n) {
    if (!holding_ || heldSize_ + static_cast<size_t>(n) > kMostHeld) {
        writeHeldLocked();  // what was held first
        return target->sputn(text, n) == n;
    }
    if (held_.empty() || held_.back().first != target) held_.emplace_back(target, std::string());
    held_.back().second.append(text, static_cast<size_t>(n));
    heldSize_ += static_cast<size_t>(n);
    return true;
}

HeldOutput::Gate::int_type HeldOutput::Gate::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char character = traits_type::to_char_type(c);
    const std::lock_guard<std::mutex> lock(owner_.mutex_);
    return owner_.put(target_, &character, 1) ? c : traits_type::eof();
}

std::streamsize HeldOutput::Gate::xsputn(const char* text, std::streamsize n) {
    const std::lock_guard<std::mutex> lock(owner_.mutex_);
    return owner_.put(target_, text, n) ? n : 0;
}

int HeldOutput::Gate::sync() {
    const std::lock_guard<std::mutex> lock(owner_.mutex_);
    return owner_.holding_ ? 0 : target_->pubsync();
}

EnteredLine StreamLines::readLine(const std::string&) {
    EnteredLine line;
    if (!std::getline(in_, line.text)) return line;
    if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
    line.kind = EnteredLine::kLine;
    return line;
}

}  // namespace quill
