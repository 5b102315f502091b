// One node of a section's schema: the callbacks of one element name and the elements allowed
// inside it. Nodes are reference-counted by their parents; the owner of a root releases it.
//
// Callback answers (any other answer counts as 0):
//   answer  entering          leaving                 attribute                  text
//   0       go on             go on                   go on                      go on
//   1       skip the element  close as usual, logged  skip further attributes    skip the rest
//           and its content                           and the content            of the element
//   2       abort the parse   abort the parse         abort the parse            abort the parse
//   3       go on             the section finished    go on                      go on
//   4       go on             go on                   ignore it, logged          go on
// An absent callback, or a node without context, answers 0.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "pattern/XmlText.h"

namespace tagmeta {
constexpr int kGoOn = 0;
constexpr int kSkip = 1;
constexpr int kAbort = 2;
constexpr int kSectionFinished = 3;
constexpr int kIgnoreAttribute = 4;
}  // namespace tagmeta

class TagMeta {
public:
    using EnterLeaveCallback = int (*)(int entering, void* context);
    using TextCallback = int (*)(XmlText text, void* context);
    using AttributeCallback = int (*)(XmlText name, XmlText value, void* context);

    // No children, reference count 0.
    TagMeta(void* context, EnterLeaveCallback enterLeave, TextCallback text,
            AttributeCallback attribute);
    TagMeta(const TagMeta&) = delete;
    TagMeta& operator=(const TagMeta&) = delete;

    // The child of that name: an existing one unchanged (its callbacks are kept), else a new
    // node with this node's context and the given callbacks, reference count 1. Throws
    // std::bad_alloc with nothing added when memory runs out.
    TagMeta* AddChild(std::wstring_view name, EnterLeaveCallback enterLeave, TextCallback text,
                      AttributeCallback attribute);
    // The child of exactly that name (case-sensitive), or null.
    TagMeta* FindChild(std::wstring_view name) const;
    // Releases every child whose count drops to 0, then frees this node.
    void Release();

    int CallEnterLeave(int entering) const;
    int CallText(XmlText text) const;
    int CallAttribute(XmlText name, XmlText value) const;
    uint32_t ReferenceCount() const { return m_dwRefCount; }

private:
    ~TagMeta() = default;

    EnterLeaveCallback m_pfnEnterLeave;
    TextCallback m_pfnText;
    AttributeCallback m_pfnAttribute;
    std::map<std::wstring, TagMeta*, std::less<>> m_children;
    void* m_pContext;
    uint32_t m_dwRefCount = 0;
};

// Owning holder of a schema root: releases it.
struct TagMetaRelease {
    void operator()(TagMeta* node) const { node->Release(); }
};
using TagMetaRoot = std::unique_ptr<TagMeta, TagMetaRelease>;
