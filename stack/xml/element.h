// An XML element tree: ordered attributes, mixed element and text children.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stack/xml/qname.h"

namespace stack::xml {

struct Attribute {
    QName name;
    std::string value;
};

class Element;

// One child of an element: an element, or a run of character data when
// `element` is null.
struct Node {
    std::unique_ptr<Element> element;
    std::string text;

    bool IsText() const { return !element; }
};

// An element owns its children. Attributes keep the order in which they were
// added (document order for parsed elements); namespace declarations are not
// attributes: the printer writes the ones an element needs.
//
// Not thread-safe; an element belongs to the thread that uses it.
class Element {
  public:
    // `declare_default_ns`: the element is written with its own namespace
    // declared as the default namespace (xmlns="..."), even when the
    // surrounding scope already has it. The parser sets it on elements that
    // carried that declaration.
    explicit Element(QName name, bool declare_default_ns = false);
    // Deep copy; the copy has no parent.
    Element(const Element& other);
    Element& operator=(const Element&) = delete;
    ~Element();

    std::unique_ptr<Element> Clone() const { return std::make_unique<Element>(*this); }

    const QName& Name() const { return name_; }
    bool DeclaresDefaultNamespace() const { return declare_default_ns_; }
    const Element* Parent() const { return parent_; }

    // Attributes.
    const std::vector<Attribute>& Attributes() const { return attrs_; }
    bool HasAttr(const QName& name) const { return FindAttr(name) != nullptr; }
    // The value, or an empty text when the attribute is absent.
    const std::string& Attr(const QName& name) const;
    const std::string* FindAttr(const QName& name) const;
    // Replaces the value in place when the attribute exists (its position is
    // kept), else appends it.
    void SetAttr(const QName& name, std::string_view value);
    // True when the attribute was there.
    bool RemoveAttr(const QName& name);

    // Children, in document order.
    const std::vector<Node>& Children() const { return children_; }
    const Element* FirstElement() const;
    Element* FirstElement();
    const Element* FirstNamed(const QName& name) const;
    Element* FirstNamed(const QName& name);
    // The following sibling element (any name, or the given name); null at the
    // end or when the element has no parent.
    const Element* NextElement() const;
    const Element* NextNamed(const QName& name) const;
    std::vector<const Element*> Elements() const;
    std::vector<const Element*> ElementsNamed(const QName& name) const;

    // The element's own character data (its text children, concatenated).
    std::string BodyText() const;
    // The body text of the first child with that name; empty when there is none.
    std::string TextNamed(const QName& name) const;

    // Takes the child over and returns it.
    Element* AddElement(std::unique_ptr<Element> child);
    Element* AddElement(const QName& name, bool declare_default_ns = false);
    // Appends character data; joins it to a text run that ends the children.
    void AddText(std::string_view text);
    // Replaces all text children by one text run at the end.
    void SetBodyText(std::string_view text);
    void ClearChildren();

    // The element as standalone XML text, declaring every namespace it uses.
    std::string Str() const;

  private:
    const Element* SiblingAfter(const QName* name) const;

    QName name_;
    bool declare_default_ns_;
    const Element* parent_ = nullptr;
    std::vector<Attribute> attrs_;
    std::vector<Node> children_;
};

}  // namespace stack::xml
