#include "stack/xml/element.h"

#include <algorithm>

#include "stack/xml/printer.h"

namespace stack::xml {

namespace {
const std::string kEmpty;
}  // namespace

Element::Element(QName name, bool declare_default_ns)
    : name_(std::move(name)), declare_default_ns_(declare_default_ns) {}

Element::Element(const Element& other)
    : name_(other.name_), declare_default_ns_(other.declare_default_ns_), attrs_(other.attrs_) {
    children_.reserve(other.children_.size());
    for (const Node& node : other.children_) {
        if (node.IsText()) {
            children_.push_back(Node{nullptr, node.text});
        } else {
            AddElement(node.element->Clone());
        }
    }
}

Element::~Element() = default;

const std::string* Element::FindAttr(const QName& name) const {
    for (const Attribute& attr : attrs_) {
        if (attr.name == name) return &attr.value;
    }
    return nullptr;
}

const std::string& Element::Attr(const QName& name) const {
    const std::string* value = FindAttr(name);
    return value ? *value : kEmpty;
}

void Element::SetAttr(const QName& name, std::string_view value) {
    for (Attribute& attr : attrs_) {
        if (attr.name == name) {
            attr.value.assign(value);
            return;
        }
    }
    attrs_.push_back(Attribute{name, std::string(value)});
}

bool Element::RemoveAttr(const QName& name) {
    auto it = std::find_if(attrs_.begin(), attrs_.end(),
                           [&](const Attribute& a) { return a.name == name; });
    if (it == attrs_.end()) return false;
    attrs_.erase(it);
    return true;
}

const Element* Element::FirstElement() const {
    for (const Node& node : children_) {
        if (!node.IsText()) return node.element.get();
    }
    return nullptr;
}

Element* Element::FirstElement() {
    return const_cast<Element*>(static_cast<const Element*>(this)->FirstElement());
}

const Element* Element::FirstNamed(const QName& name) const {
    for (const Node& node : children_) {
        if (!node.IsText() && node.element->Name() == name) return node.element.get();
    }
    return nullptr;
}

Element* Element::FirstNamed(const QName& name) {
    return const_cast<Element*>(static_cast<const Element*>(this)->FirstNamed(name));
}

const Element* Element::SiblingAfter(const QName* name) const {
    if (!parent_) return nullptr;
    const std::vector<Node>& siblings = parent_->children_;
    auto it = std::find_if(siblings.begin(), siblings.end(),
                           [this](const Node& node) { return node.element.get() == this; });
    if (it == siblings.end()) return nullptr;
    for (++it; it != siblings.end(); ++it) {
        if (!it->IsText() && (!name || it->element->Name() == *name)) return it->element.get();
    }
    return nullptr;
}

const Element* Element::NextElement() const { return SiblingAfter(nullptr); }

const Element* Element::NextNamed(const QName& name) const { return SiblingAfter(&name); }

std::vector<const Element*> Element::Elements() const {
    std::vector<const Element*> out;
    for (const Node& node : children_) {
        if (!node.IsText()) out.push_back(node.element.get());
    }
    return out;
}

std::vector<const Element*> Element::ElementsNamed(const QName& name) const {
    std::vector<const Element*> out;
    for (const Node& node : children_) {
        if (!node.IsText() && node.element->Name() == name) out.push_back(node.element.get());
    }
    return out;
}

std::string Element::BodyText() const {
    std::string text;
    for (const Node& node : children_) {
        if (node.IsText()) text += node.text;
    }
    return text;
}

std::string Element::TextNamed(const QName& name) const {
    const Element* child = FirstNamed(name);
    return child ? child->BodyText() : std::string();
}

Element* Element::AddElement(std::unique_ptr<Element> child) {
    child->parent_ = this;
    children_.push_back(Node{std::move(child), {}});
    return children_.back().element.get();
}

Element* Element::AddElement(const QName& name, bool declare_default_ns) {
    return AddElement(std::make_unique<Element>(name, declare_default_ns));
}

void Element::AddText(std::string_view text) {
    if (text.empty()) return;
    if (!children_.empty() && children_.back().IsText()) {
        children_.back().text.append(text);
    } else {
        children_.push_back(Node{nullptr, std::string(text)});
    }
}

void Element::SetBodyText(std::string_view text) {
    std::erase_if(children_, [](const Node& node) { return node.IsText(); });
    AddText(text);
}

void Element::ClearChildren() { children_.clear(); }

std::string Element::Str() const { return Print(*this); }

}  // namespace stack::xml
