// Game objects in persist streams: object references (null, first occurrence with the body,
// back-reference by the stream's table index), the object body and its components. Objects
// read from a stream are bare until their body is read; the object map's read adds them to the
// map and then checks the links between them (CMap::Persist). Game thread, game lock.
#pragma once

#include <cstdint>
#include <vector>

#include "Tamb/base/crError.h"

namespace Tamb {
class IPersistStream;
}

namespace Kesh {

struct GameObject;
struct AttachData;
struct CustomData;
struct PathData;
struct SoundData;
struct ExData;
struct AnimChannel;

// Reference tags.
inline constexpr uint32_t uObjRefNull = 0x696E7661;  // 'inva'
inline constexpr uint32_t uObjRefBody = 0x676F626A;  // 'gobj'
inline constexpr uint32_t uObjRefIndex = 0x65736374; // 'esct'
// Kinds of the stream's pointer-table entries that this code adds (0 is interned text).
inline constexpr uint8_t uEntryGameObject = 1;
inline constexpr uint8_t uEntrySoundType = 2;
// Stream flag: the handle pool is part of the stream, so each object carries its handle.
inline constexpr uint32_t uStreamHasHandles = 2;
// The version save games are written with.
inline constexpr uint32_t uSaveStreamVersion = 14;

Tamb::ErrorText PersistObjectRef(Tamb::IPersistStream* pStream, GameObject*& rpObject);
// Reads the class flags and builds a bare object for exactly those components.
Tamb::ErrorText ReadGameObjectHead(Tamb::IPersistStream* pStream, GameObject*& rpObject);

Tamb::ErrorText PersistAttachData(Tamb::IPersistStream* pStream, GameObject* pObject, AttachData& a);
Tamb::ErrorText PersistCustomData(Tamb::IPersistStream* pStream, CustomData& c);
Tamb::ErrorText PersistPathData(Tamb::IPersistStream* pStream, GameObject* pObject, PathData& p);
Tamb::ErrorText PersistSoundData(Tamb::IPersistStream* pStream, SoundData& s);
Tamb::ErrorText PersistExData(Tamb::IPersistStream* pStream, ExData& x);
Tamb::ErrorText PersistAnimChannel(Tamb::IPersistStream* pStream, AnimChannel& c);
// A global state index as its name; reading gives -1 for an unknown name.
Tamb::ErrorText PersistStateName(Tamb::IPersistStream* pStream, int32_t& nState);

// The objects one read created, in stream order. While a tracker is open, ReadGameObjectHead
// records every object it builds; a read that fails frees the objects that did not reach a map.
class ObjectReadTracker
{
public:
    ObjectReadTracker();
    ~ObjectReadTracker();
    ObjectReadTracker(const ObjectReadTracker&) = delete;
    ObjectReadTracker& operator=(const ObjectReadTracker&) = delete;

    const std::vector<GameObject*>& GetObjects() const { return m_Objects; }
    void Add(GameObject* p) { m_Objects.push_back(p); }
    // Frees every recorded object that is not flagged as placed.
    void FreeUnplaced(const std::vector<bool>& placed);
    static ObjectReadTracker* Current();

private:
    std::vector<GameObject*> m_Objects;
    ObjectReadTracker* m_pPrevious;
};

// The checks and steps that need the whole graph read: attach links must agree both ways and
// be free of cycles ("Persist Error" otherwise); then per object the attached world scale and
// the fade distances, and the always-renderable list.
Tamb::ErrorText FinishReadObjects(const std::vector<GameObject*>& objects);

} // namespace Kesh
