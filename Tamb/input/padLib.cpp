#include "Tamb/input/padLib.h"

// Until the device side lands the library never starts: every operation answers as before
// initialisation.
int32_t PadLib_Init() { return PADLIB_ERR_FATAL; }
bool PadLib_IsInitialized() { return false; }
int32_t PadLib_Open(int32_t, int32_t, int32_t) { return PADLIB_ERR_NOT_INITIALIZED; }
int32_t PadLib_ReadState(int32_t, PadLibState*) { return PADLIB_ERR_NOT_INITIALIZED; }
int32_t PadLib_SetVibration(int32_t, uint8_t, uint8_t) { return PADLIB_ERR_NOT_INITIALIZED; }
int32_t PadLib_GetControllerInfo(int32_t, PadLibControllerInfo*) { return PADLIB_ERR_NOT_INITIALIZED; }
