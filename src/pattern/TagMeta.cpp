/*
 * Builds a tree of named nodes in which each child takes over its parent's context pointer.
 * AddChild grows the tree and counts one reference for the parent, FindChild looks up a name, and
 * the three Call functions hand an event to a node's callback. Release takes the tree down from
 * its root.
 */
#include "pattern/TagMeta.h"

TagMeta::TagMeta(void* context, EnterLeaveCallback enterLeave, TextCallback text,
                 AttributeCallback attribute)
    : m_pfnEnterLeave(enterLeave), m_pfnText(text), m_pfnAttribute(attribute), m_pContext(context) {}

TagMeta* TagMeta::AddChild(std::wstring_view name, EnterLeaveCallback enterLeave,
                           TextCallback text, AttributeCallback attribute) {
    const auto found = m_children.find(name);
    if (found != m_children.end()) {
        return found->second;
    }
    // Until the map holds the child, this holder owns it, so a throwing emplace frees it;
    // release() then leaves it to the parent.
    TagMetaRoot child(new TagMeta(m_pContext, enterLeave, text, attribute));
    m_children.emplace(std::wstring(name), child.get());
    child->m_dwRefCount = 1;
    return child.release();
}

TagMeta* TagMeta::FindChild(std::wstring_view name) const {
    const auto found = m_children.find(name);
    return found != m_children.end() ? found->second : nullptr;
}

// The node's own count is not consulted, so a root with count 0 is freed as well.
void TagMeta::Release() {
    for (auto& entry : m_children) {
        TagMeta* child = entry.second;
        if (child->m_dwRefCount > 0 && --child->m_dwRefCount == 0) {
            child->Release();
        }
    }
    delete this;
}

int TagMeta::CallEnterLeave(int entering) const {
    return m_pfnEnterLeave != nullptr && m_pContext != nullptr ? m_pfnEnterLeave(entering, m_pContext)
                                                              : 0;
}

int TagMeta::CallText(XmlText text) const {
    return m_pfnText != nullptr && m_pContext != nullptr ? m_pfnText(text, m_pContext) : 0;
}

int TagMeta::CallAttribute(XmlText name, XmlText value) const {
    return m_pfnAttribute != nullptr && m_pContext != nullptr
               ? m_pfnAttribute(name, value, m_pContext)
               : 0;
}
