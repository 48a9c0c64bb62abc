// A stream buffer that collects what a script prints, for a test that reads it from another
// thread while the script still writes.
#pragma once

#include <mutex>
#include <streambuf>
#include <string>

namespace testing_support {

class SharedText : public std::streambuf {
  public:
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

  protected:
    int overflow(int c) override {
        std::lock_guard lock(mutex_);
        if (c != traits_type::eof()) text_.push_back(static_cast<char>(c));
        return c;
    }

  private:
    std::mutex mutex_;
    std::string text_;
};

}  // namespace testing_support
