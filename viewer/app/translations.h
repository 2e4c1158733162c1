// The viewer's own translations, built into the program as a resource.
// UI thread, before the first window.
#pragma once

#include <QLocale>
#include <QTranslator>
#include <memory>

namespace viewer::ui {

// A translator for |locale| ("zh_CN" and its fall-backs), or null when the
// viewer has none for it: the English source texts then show.
std::unique_ptr<QTranslator> loadTranslator(const QLocale& locale);

}  // namespace viewer::ui
