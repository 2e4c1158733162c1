/*
 * Maps each handle to its window object, class name and title, under one mutex so any thread can
 * look handles up. registerWindow increments a counter for every new handle, so handles only grow
 * and the ordered map iterates in creation order; topLevelWindows and findRegisteredWindow return
 * results in that order. Each function holds the lock for its whole body, so returned handles and
 * pointers may be stale once it returns.
 */
#include "ui/window_registry.h"

#include <map>
#include <mutex>

namespace ui {

namespace {

struct Entry {
  WindowImplBase* window;
  std::string className;
  std::string title;
};

struct Registry {
  std::mutex mutex;
  std::map<HWND, Entry> windows;  // handles grow, so this is creation order
  HWND lastHandle = 0x10000;
};

Registry& registry() {
  // Allocated on the heap and never deleted, so static destruction never frees it.
  static auto* r = new Registry;  // outlives every window, even static ones
  return *r;
}

}  // namespace

HWND registerWindow(WindowImplBase* window, const std::string& className, const std::string& title) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  HWND h = ++r.lastHandle;
  r.windows[h] = Entry{window, className, title};
  return h;
}

void updateWindowTitle(HWND hwnd, const std::string& title) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.windows.find(hwnd);
  if (it != r.windows.end()) it->second.title = title;
}

void unregisterWindow(HWND hwnd) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.windows.erase(hwnd);
}

std::vector<HWND> topLevelWindows() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<HWND> out;
  out.reserve(r.windows.size());
  for (auto& entry : r.windows) out.push_back(entry.first);
  return out;
}

bool isRegisteredWindow(HWND hwnd) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // A handle of 0 is never registered.
  return hwnd != 0 && r.windows.count(hwnd) != 0;
}

WindowImplBase* registeredWindow(HWND hwnd) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.windows.find(hwnd);
  return it == r.windows.end() ? nullptr : it->second.window;
}

HWND findRegisteredWindow(std::string_view className, std::string_view title) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& [h, e] : r.windows) {
    // An empty text skips that test, so two empty texts return the earliest window.
    if (!className.empty() && e.className != className) continue;
    if (!title.empty() && e.title != title) continue;
    return h;
  }
  return 0;
}

}  // namespace ui
