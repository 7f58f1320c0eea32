// Error texts: a failing operation returns one of these shared category texts, success is null.
// Each text exists once in the program, so its pointer may be compared; callers that compare
// contents keep working too. Return them through Tamb::ReturnError.
#pragma once

namespace Tamb {

using ErrorText = const char*;

// Returns the category; the detail (a printf-style text naming the file, key or value) is
// checked by the compiler but neither formatted nor kept.
ErrorText ReturnError(ErrorText szCategory, const char* szDetailFormat, ...)
    __attribute__((format(printf, 2, 3)));
// The detail of the last error: details are not kept, so this is a fixed text.
const char* GetLastErrorDetail();

// Trace line for a failure, sent to the debugger output: "<file>(<line>) :[ERROR] <category>".
void TraceError(const char* szFile, int nLine, ErrorText szCategory);

// File systems
inline constexpr char errFileNotFound[] = "File Not Found";
inline constexpr char errPathNotFound[] = "Path Not Found";
inline constexpr char errAccessDenied[] = "Access Denied";
inline constexpr char errFileSystemError[] = "File System Error";
inline constexpr char errWriteProtect[] = "Write Protect";
inline constexpr char errSharingViolation[] = "Sharing Violation";
inline constexpr char errRenameCrossFSs[] = "Rename Cross FSs";
inline constexpr char errFileClosed[] = "File Closed";
inline constexpr char errFileCompressedInMem[] = "File is compressed in mem";
inline constexpr char errVolumeNotFound[] = "Volume Not Found";
inline constexpr char errTooManyOpenFiles[] = "Too Many Open Files";
inline constexpr char errNotReady[] = "Not Ready";
inline constexpr char errNoMoreFiles[] = "No More Files";
inline constexpr char errNoUnicodeTranslation[] = "No Unicode Translation";
inline constexpr char errDiskFull[] = "Disk Full";
inline constexpr char errInvalidChar[] = "Invalid Char";
inline constexpr char errReservedWinName[] = "Reserved Win Name";
inline constexpr char errBeginsWithSpace[] = "Begins With Space";
inline constexpr char errEndsWithDot[] = "Ends With Dot";

// Data blocks, block pool and pack files
inline constexpr char errBlockError[] = "Block Error";
inline constexpr char errAllocationError[] = "Allocation Error";
inline constexpr char errInvalidFormat[] = "Invalid Format";
inline constexpr char errMemBlockNotSizable[] = "Memory block is not sizable";
inline constexpr char errPoolError[] = "Pool Error";
inline constexpr char errNotPossible[] = "NotPossible";
inline constexpr char errPoolSizeTooBig[] = "Pool size too big - use 32-bit!";
inline constexpr char errFailed[] = "Failed";

// Image files
inline constexpr char errInvalidParameter[] = "Invalid Parameter";
inline constexpr char errUnsupportedFormat[] = "Unsupported Format!";
inline constexpr char errUnsupportedFormatLower[] = "Unsupported format!";

// Persist streams
inline constexpr char errPersistError[] = "Persist Error";
inline constexpr char errMagic[] = "magic";

// Version control, registry and processes
inline constexpr char errRegistryKeyError[] = "Registry Key Error";
inline constexpr char errRunningProcess[] = "Error running proccess";

// Text formats
inline constexpr char errIniError[] = "INI error";
inline constexpr char errUtf8BufferOverflow[] = "UTF8 buffer overflow";

// XML
inline constexpr char errXmlError[] = "XML Error";
inline constexpr char errXmlInvalidPointer[] = "XML Invalid Pointer";
inline constexpr char errXmlStackError[] = "XML Stack Error";
inline constexpr char errXmlNoMemory[] = "XML No Memory";
inline constexpr char errXmlSyntaxError[] = "XML Syntax Error";
inline constexpr char errXmlNoElements[] = "XML No Elements";
inline constexpr char errXmlInvalidToken[] = "XML Invalid Token";
inline constexpr char errXmlUnclosedToken[] = "XML Unclosed Token";
inline constexpr char errXmlPartialChar[] = "XML PartitialChar";
inline constexpr char errXmlTagMismatch[] = "XML Tag Mismatch";
inline constexpr char errXmlDuplicateAttribute[] = "XML Duplicate Attribute";
inline constexpr char errXmlJunkAfterDocElement[] = "XML Junk After Doc Element";
inline constexpr char errXmlParamEntityRef[] = "XML Param Entity Ref";
inline constexpr char errXmlUndefinedEntity[] = "XML Undefined Entity";
inline constexpr char errXmlRecursiveEntityRef[] = "XML Recursive Entity Ref";
inline constexpr char errXmlAsyncEntity[] = "XML Async Entity";
inline constexpr char errXmlBadCharRef[] = "XML Bad Char Ref";
inline constexpr char errXmlBinaryEntityRef[] = "XML Binary Entity Ref";
inline constexpr char errXmlAttrExternalEntityRef[] = "XML Attr Extrn Entity Ref";
inline constexpr char errXmlMisplacedXmlPi[] = "XML Misplaced Xml Pi";
inline constexpr char errXmlUnknownEncoding[] = "XML Unknown Encoding";
inline constexpr char errXmlIncorrectEncoding[] = "XML Incorect Encoding";
inline constexpr char errXmlUnclosedCDataSection[] = "XML Unclosed CData Section";
inline constexpr char errXmlExternalEntityHandling[] = "XML External Entity Handling";
inline constexpr char errXmlNotStandalone[] = "XML Not Stand alone";
inline constexpr char errXmlUnexpectedState[] = "XML Unexpected State";
inline constexpr char errXmlEntityDeclaredInPe[] = "XML Entity Declared In Pe";
inline constexpr char errXmlFeatureRequestedInDtd[] = "XML Feature Requested In Dtdm";
inline constexpr char errXmlCantChangeFeature[] = "XML Can't Change Feature Once Parsing";
inline constexpr char errXmlUnboundPrefix[] = "XML Unbound Prefix";

// Crypto wrappers
inline constexpr char errLibInitFailed[] = "Lib init failed";
inline constexpr char errNotInitialized[] = "Not initialized";
inline constexpr char errEncryptionNotInitialized[] = "Encryption not initialized";
inline constexpr char errFailedCreateContext[] = "Failed to create context";
inline constexpr char errInvalidKeyIV[] = "Invalid key / IV";
inline constexpr char errFailedInitEncrypt[] = "Failed to initialise encrypt";
inline constexpr char errFailedInitDecrypt[] = "Failed to initialise decrypt";
inline constexpr char errFailedEncrypt[] = "Failed to encrypt data";
inline constexpr char errFailedDecrypt[] = "Failed to decrypt data";
inline constexpr char errInvalidDataSize[] = "Invalid data size";
inline constexpr char errPrivateEncryptFailed[] = "Private encrypt failed";
inline constexpr char errPublicEncryptFailed[] = "Public encrypt failed";
inline constexpr char errPrivateDecryptFailed[] = "Private decrypt failed";
inline constexpr char errPublicDecryptFailed[] = "Public decrypt failed";
inline constexpr char errFailedCreateBio[] = "Failed to create bio";
inline constexpr char errFailedCreateKey[] = "Failed to create key";
inline constexpr char errFailedGenKey[] = "Failed to gen key";
inline constexpr char errInvalidKeyData[] = "Invalid key data";
inline constexpr char errInvalidPublicExponent[] = "Invalid public exponent";
inline constexpr char errMissingHeaderTag[] = "Missing header tag";
inline constexpr char errPrivateKeyExpected[] = "Private key expexted";
inline constexpr char errInvalidKey[] = "Invalid key";
inline constexpr char errInvalidKeyLower[] = "invalid key";
inline constexpr char errSignatureCreationFailed[] = "Signature creation failed";
inline constexpr char errSignatureVerificationFailed[] = "Signature verification failed";
inline constexpr char errSha256Init[] = "SHA256_Init";
inline constexpr char errSha256Update[] = "SHA256_Update";
inline constexpr char errSha256Final[] = "SHA256_Final";

} // namespace Tamb
