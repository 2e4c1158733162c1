// Layout files: XML with a root <Window size caption roundcorner fitheight>
// holding <Font>, <Include source> and one root control. An included file's
// root element is replaced by its children (fonts at window level, controls
// inside a container). fitheight="true" makes the window's height follow
// what its layout needs (WindowImplBase::fitHeightToContent).
#include <pugixml.hpp>

#include <cstring>

#include "base/logging.h"
#include "ui/controls.h"
#include "ui/skin.h"
#include "ui/window_state.h"

namespace ui {

// Maps an element name to a new control. "Option" and "CheckBox" both give an Option, and
// "GifAnim" and "AnimatedImage" both give an AnimatedImage. Any other name, including one that
// differs only in case, gives null, which control() logs and skips.
std::unique_ptr<Control> createControl(std::string_view kind) {
  if (kind == "Control") return std::make_unique<Control>();
  if (kind == "Label") return std::make_unique<Label>();
  if (kind == "Text") return std::make_unique<Text>();
  if (kind == "Button") return std::make_unique<Button>();
  if (kind == "Option" || kind == "CheckBox") return std::make_unique<Option>();
  if (kind == "Edit") return std::make_unique<Edit>();
  if (kind == "Combo") return std::make_unique<Combo>();
  if (kind == "ListLabelElement") return std::make_unique<ListLabelElement>();
  if (kind == "List") return std::make_unique<List>();
  if (kind == "VerticalLayout") return std::make_unique<VerticalLayout>();
  if (kind == "HorizontalLayout") return std::make_unique<HorizontalLayout>();
  if (kind == "TabLayout") return std::make_unique<TabLayout>();
  if (kind == "Container") return std::make_unique<Container>();
  if (kind == "GifAnim" || kind == "AnimatedImage") return std::make_unique<AnimatedImage>();
  return nullptr;
}

namespace {

// Checked by include(): a file that includes itself stops here instead of recursing without end.
constexpr int kMaxIncludeDepth = 8;

// Builder gathers one layout into |state|. |root| takes the first control met at window level, and
// later window-level controls are ignored.
struct Builder {
  WindowState& state;
  std::vector<pugi::xml_document> docs;  // keeps included documents alive
  std::unique_ptr<Control> root;

  // Reads |name| from the skin folder in state.folder. Both a missing file and a parse error are
  // logged and give false.
  bool loadDoc(const std::string& name, pugi::xml_document& doc) {
    auto text = readSkinFileIn(state.folder, name);
    if (!text) {
      LOG(ERROR) << "Skin file not found: " << name;
      return false;
    }
    auto res = doc.load_buffer(text->data(), text->size());
    if (!res) {
      LOG(ERROR) << "Skin file " << name << " is not valid XML: " << res.description();
      return false;
    }
    return true;
  }

  // A missing size gives 12, and bold, underline, italic and default are set only by the exact
  // text "true". Without an id the font is appended at fonts.size(). An id outside 0..1000 drops
  // the font, and a repeated id overwrites. Example: with 2 fonts, id="5" resizes to 6 (entries 2
  // to 4 stay default), and a later font without id lands at index 6.
  void font(const pugi::xml_node& n) {
    FontInfo f;
    f.face = n.attribute("name").as_string();
    f.size = n.attribute("size").as_int(12);
    f.bold = std::strcmp(n.attribute("bold").as_string(), "true") == 0;
    f.underline = std::strcmp(n.attribute("underline").as_string(), "true") == 0;
    f.italic = std::strcmp(n.attribute("italic").as_string(), "true") == 0;
    int id = n.attribute("id").as_int(static_cast<int>(state.fonts.size()));
    if (id < 0 || id > 1000) return;
    if (static_cast<int>(state.fonts.size()) <= id) state.fonts.resize(id + 1);
    state.fonts[id] = f;
    if (std::strcmp(n.attribute("default").as_string(), "true") == 0) state.defaultFont = id;
  }

  // Children of a window-level node: fonts, includes and the root control.
  void windowChildren(const pugi::xml_node& parent, int depth) {
    // Only elements count; text and comment nodes are skipped.
    for (pugi::xml_node n : parent.children()) {
      if (n.type() != pugi::node_element) continue;
      std::string_view k = n.name();
      if (k == "Font") {
        font(n);
      } else if (k == "Include") {
        // A null target means the included file's children are read as window-level ones.
        include(n, depth, nullptr);
      } else if (!root) {
        root = control(n, depth);
      }
    }
  }

  // |depth| grows by one for each include and also for each level of nested containers. So an
  // Include directly inside a container eight levels deep is refused too, even without nested
  // includes.
  void include(const pugi::xml_node& n, int depth, Container* into) {
    if (depth >= kMaxIncludeDepth) {
      LOG(ERROR) << "Skin includes nest too deep";
      return;
    }
    // The document is stored before loading, so a failed load leaves an empty entry in docs.
    docs.emplace_back();
    pugi::xml_document& doc = docs.back();
    if (!loadDoc(n.attribute("source").as_string(), doc)) return;
    pugi::xml_node top = doc.document_element();
    // With a target container, the included root's element children go into it. Fonts still go to
    // the window's font table, and nested includes go one level deeper.
    if (into) {
      for (pugi::xml_node c : top.children()) {
        if (c.type() != pugi::node_element) continue;
        if (std::string_view(c.name()) == "Font") {
          font(c);
        } else if (std::string_view(c.name()) == "Include") {
          include(c, depth + 1, into);
        } else if (auto ctl = control(c, depth + 1)) {
          into->add(std::move(ctl));
        }
      }
    } else {
      // Without a target, the included file can supply the window's root control only if none was
      // found yet.
      windowChildren(top, depth + 1);
    }
  }

  // An unknown kind returns null, so its whole subtree is skipped. Attributes are applied before
  // any child is built. Children are read only for containers, in document order; a
  // non-container's child elements are ignored.
  std::unique_ptr<Control> control(const pugi::xml_node& n, int depth) {
    auto c = createControl(n.name());
    if (!c) {
      LOG(WARNING) << "Unknown control kind in layout: " << n.name();
      return nullptr;
    }
    for (pugi::xml_attribute a : n.attributes()) c->setAttribute(a.name(), a.value());
    if (c->isContainer()) {
      // Relies on isContainer() being true only for objects derived from Container.
      auto* box = static_cast<Container*>(c.get());
      for (pugi::xml_node child : n.children()) {
        if (child.type() != pugi::node_element) continue;
        if (std::string_view(child.name()) == "Include") {
          include(child, depth, box);
        } else if (auto cc = control(child, depth + 1)) {
          box->add(std::move(cc));
        }
      }
    }
    return c;
  }
};

}  // namespace

// The Window attributes are read before the children. A layout that fails for lack of a control
// may already have added its fonts to |state|. state.root is set only on success.
bool buildLayout(WindowState& state, const std::string& path) {
  Builder b{state, {}, nullptr};
  pugi::xml_document doc;
  if (!b.loadDoc(path, doc)) return false;
  pugi::xml_node w = doc.document_element();
  if (std::string_view(w.name()) != "Window") {
    LOG(ERROR) << "Layout " << path << " has no Window element";
    return false;
  }
  state.initSize = parseSize(w.attribute("size").as_string());
  state.caption = parseRect(w.attribute("caption").as_string());
  state.roundCorner = parseSize(w.attribute("roundcorner").as_string());
  state.fitHeight = parseBool(w.attribute("fitheight").as_string());
  b.windowChildren(w, 0);
  if (!b.root) {
    LOG(ERROR) << "Layout " << path << " has no control";
    return false;
  }
  state.root = std::move(b.root);
  return true;
}

}  // namespace ui
