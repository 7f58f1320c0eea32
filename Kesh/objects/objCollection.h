// Collections as the native side sees them: the collection tree kept in the script table
// "Collections", the editor's locked collection, and the walk over the objects of a collection.
#pragma once

#include <cstdint>
#include <functional>

#include "Tamb/base/tbStrID.h"

namespace Kesh {

struct GameObject;

// What the map editor keeps for collections: the locked index (0 = none). The editor installs
// its own to refresh its selection brush when the lock changes; the default only keeps the index.
class ICollectionEditor
{
public:
    virtual ~ICollectionEditor() = default;
    virtual uint16_t GetLockedCollection() = 0;
    virtual void SetLockedCollection(uint16_t uIndex) = 0;
};

// Null restores the default.
void SetCollectionEditor(ICollectionEditor* pEditor);
ICollectionEditor& GetCollectionEditor();

// The index right below the locked collection on the way up from i (the top-level one when
// nothing is locked); 0 for 0, and when the chain breaks or loops.
int32_t GetCollectionRoot(int32_t i);
// True when nothing is locked or the object is in the locked collection or below it.
bool IsInLockedCollectionScope(GameObject* pObject);

struct CollectionFilter
{
    int16_t m_nCollection = 0;
    bool m_bSubCollections = false;
    bool m_bAttached = false;
    StrID m_Class;   // empty: any class
};
// Calls back for every object of the current map in the collection; false from the callback
// stops.
void EnumObjectsInCollection(const CollectionFilter& filter, const std::function<bool(GameObject*)>& fn);

} // namespace Kesh
