// noncopyable.h: the one spelling of "this owner is never copied or moved".
#pragma once

namespace kurvana {

/// Private base of owners whose address others hold or whose resource has one owner: it
/// deletes copying, and with it the implicit moves, of every class that derives from it.
/// Owners that move (Fd and the like) declare their own moves instead.
class NonCopyable {
 protected:
  NonCopyable() = default;
  ~NonCopyable() = default;

 public:
  NonCopyable(const NonCopyable&) = delete;
  NonCopyable& operator=(const NonCopyable&) = delete;
};

}  // namespace kurvana
