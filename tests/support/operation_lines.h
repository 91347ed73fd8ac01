// An ADO observer for tests that keeps every report as one line, "op" or
// "op sql", in order, from any number of threads.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ado/observer.h"

namespace tqtest {

class OperationLines : public ado::Observer {
 public:
  void OnOperation(const ado::OperationEvent& event) noexcept override {
    std::lock_guard lock(mutex_);
    std::string line = ado::OperationName(event.op);
    if (!event.sql.IsEmpty()) line += " " + event.sql.ToUtf8();
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace tqtest
