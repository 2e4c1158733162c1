#include "viewer/app/translations.h"

namespace viewer::ui {

std::unique_ptr<QTranslator> loadTranslator(const QLocale& locale) {
  auto translator = std::make_unique<QTranslator>();
  // qt_add_translations puts zr_viewer_<lang>.qm under this prefix.
  if (!translator->load(locale, QStringLiteral("zr_viewer"), QStringLiteral("_"), QStringLiteral(":/zr-viewer/i18n")))
    return nullptr;
  return translator;
}

}  // namespace viewer::ui
