// ManagerFrameSink.cpp: the frame sink the host installs on its manager.
#include <rtm/Manager.h>

namespace RTC {

void Manager::setFrameSink(std::shared_ptr<FrameSink> sink) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_frameSink = std::move(sink);
}

std::shared_ptr<FrameSink> Manager::frameSink() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_frameSink;
}

}  // namespace RTC
