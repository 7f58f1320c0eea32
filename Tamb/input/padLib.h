// The pad library: the engine's own driver for PlayStation 4 controllers (by cable or through
// Sony's wireless adapter) over HID. A small C-style interface: initialise, open a user (1 to 4),
// read its pad, set its vibration, read its controller information. Once initialised, the
// library's threads run until PadLib_Shutdown, which the application calls before it exits.
#pragma once

#include <cstdint>

// Results of the public operations (negative int32 values).
inline constexpr int32_t PADLIB_OK = 0;
inline constexpr int32_t PADLIB_ERR_INVALID_ARG = int32_t(0x80920001u);
inline constexpr int32_t PADLIB_ERR_INVALID_HANDLE = int32_t(0x80920003u);
inline constexpr int32_t PADLIB_ERR_ALREADY_OPEN = int32_t(0x80920004u);
inline constexpr int32_t PADLIB_ERR_NOT_INITIALIZED = int32_t(0x80920005u);
inline constexpr int32_t PADLIB_ERR_FATAL = int32_t(0x809200FFu);

// Result codes passed between the library's own parts.
inline constexpr int32_t PADLIB_RC_ALREADY_OPEN = int32_t(0x80010001u);   // or lock missing
inline constexpr int32_t PADLIB_RC_BAD_HANDLE = int32_t(0x80010002u);     // or zero gyro range
inline constexpr int32_t PADLIB_RC_NO_MEMORY = int32_t(0x80010004u);      // or no write request
inline constexpr int32_t PADLIB_RC_SHORT_REPORT = int32_t(0x80010028u);
inline constexpr int32_t PADLIB_RC_IO_FAILED = int32_t(0x8001002Bu);
inline constexpr int32_t PADLIB_RC_NOT_FOUND = int32_t(0x8001002Du);
inline constexpr int32_t PADLIB_RC_LIST_FULL = int32_t(0x80010037u);

// Device ids the library serves.
inline constexpr uint16_t PADLIB_VENDOR_SONY = 0x054C;
inline constexpr uint16_t PADLIB_PRODUCT_PAD_V1 = 0x05C4;
inline constexpr uint16_t PADLIB_PRODUCT_PAD_V2 = 0x09CC;
inline constexpr uint16_t PADLIB_PRODUCT_ADAPTER = 0x0BA0;

// Button word of PadLibState::m_uButtons.
enum : uint32_t
{
    PADLIB_BUTTON_HIDDEN_LOW = 0x00000001, // never published
    PADLIB_BUTTON_L3 = 0x00000002,
    PADLIB_BUTTON_R3 = 0x00000004,
    PADLIB_BUTTON_OPTIONS = 0x00000008,
    PADLIB_BUTTON_UP = 0x00000010,
    PADLIB_BUTTON_RIGHT = 0x00000020,
    PADLIB_BUTTON_DOWN = 0x00000040,
    PADLIB_BUTTON_LEFT = 0x00000080,
    PADLIB_BUTTON_L2 = 0x00000100,
    PADLIB_BUTTON_R2 = 0x00000200,
    PADLIB_BUTTON_L1 = 0x00000400,
    PADLIB_BUTTON_R1 = 0x00000800,
    PADLIB_BUTTON_TRIANGLE = 0x00001000,
    PADLIB_BUTTON_CIRCLE = 0x00002000,
    PADLIB_BUTTON_CROSS = 0x00004000,
    PADLIB_BUTTON_SQUARE = 0x00008000,
    PADLIB_BUTTON_HOME = 0x00010000, // never published
    PADLIB_BUTTON_TOUCH_PAD = 0x00100000,
};

struct PadLibTouch
{
    int16_t m_nX;
    int16_t m_nY;
    uint8_t m_uId;
};

struct PadLibState
{
    uint32_t m_uButtons;
    uint8_t m_uLeftStickX;
    uint8_t m_uLeftStickY;
    uint8_t m_uRightStickX;
    uint8_t m_uRightStickY;
    uint8_t m_uLeftTrigger;
    uint8_t m_uRightTrigger;
    float m_fOrientation[4];     // x, y, z, w
    float m_fAcceleration[3];    // in units of gravity
    float m_fAngularVelocity[3]; // radians per second
    uint8_t m_uTouchCount;       // 0 to 2
    PadLibTouch m_Touches[2];
    bool m_bConnected;
    uint64_t m_uTime; // microseconds on the library clock
    uint8_t m_uConnectionCount;
};

struct PadLibControllerInfo
{
    float m_fTouchPadDensity;
    uint16_t m_uTouchPadWidth;
    uint16_t m_uTouchPadHeight;
    uint8_t m_uLeftStickDeadZone;
    uint8_t m_uRightStickDeadZone;
    uint8_t m_uConnectionType; // always 0
    uint8_t m_uConnectionCount;
    bool m_bConnected;
};

// 0, or PADLIB_ERR_FATAL when a thread did not start (the library then stays uninitialised).
int32_t PadLib_Init();
bool PadLib_IsInitialized();
// Stops and joins every thread of the library, closes its devices and forgets every handle;
// PadLib_Init starts it again. Not to be called beside another operation of the library.
void PadLib_Shutdown();
// A handle (generation * 256 + user, always positive) or a negative error code.
int32_t PadLib_Open(int32_t nUser, int32_t nType, int32_t nIndex);
int32_t PadLib_ReadState(int32_t nHandle, PadLibState* pState);
int32_t PadLib_SetVibration(int32_t nHandle, uint8_t uLeftMotor, uint8_t uRightMotor);
int32_t PadLib_GetControllerInfo(int32_t nHandle, PadLibControllerInfo* pInfo);
