// The contract with the engine: every selector of its two protocols in their
// declaration order, the feature numbers, and the signatures of the thirteen
// calls the front ends make (the only ones with client calls).
#pragma once

#include "platform/engine/engine_value.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace platform {

enum EngineFeature : std::int32_t {
    kFeatureEncryptedDisks = 1,
    kFeatureFileEncryption = 2,
    kFeatureShredding = 3,
};

// QELEngineControlProtocol.
inline constexpr std::array<std::string_view, 18> kEngineControlSelectors = {
    "wipeFiles:",
    "decryptVerifyFiles:",
    "encryptSignFiles:",
    "signFiles:",
    "encryptFiles:",
    "initDisksForFirstRun",
    "teardownServer",
    "enrollEmailAddress:",
    "copyServerKeysToPublicKeyring:privateKeyring:",
    "version",
    "isFeatureAvailable:",
    "completedFirstRun",
    "updateCheckCompleted",
    "checkForUpdates",
    "purgeCaches",
    "showUninstallWarning",
    "showAboutBox",
    "showLog",
};

// QELVaroDiskEngineProtocol.
inline constexpr std::array<std::string_view, 35> kVaroDiskEngineSelectors = {
    "loadPubKeyring:secring:",
    "devicePathForDisk:",
    "mountPointForDiskAtPath:",
    "diskCanCompact:",
    "diskIsSparse:",
    "diskUsesCustomTimeout:",
    "diskNeedsReEncryption:",
    "diskIsMounted:",
    "setMountPoint:forDiskAtPath:",
    "setCustomTimeout:forDiskAtPath:",
    "customTimeoutForDiskAtPath:",
    "numLowBlocksForDiskAtPath:",
    "numHighBlocksForDiskAtPath:",
    "algorithmForDiskAtPath:",
    "formatForDiskAtPath:",
    "unmountDiskAtPath:",
    "mountDiskAtPath:withPassphrase:readOnly:",
    "compactDiskAtPath:",
    "mountDiskAtPath:readOnly:",
    "setReadOnlyForUserAtIndex:forDiskAtPath:",
    "changePassphraseForUserAtIndex:forDiskAtPath:",
    "disableUserAtIndex:forDiskAtPath:",
    "setAdminUserAtIndex:forDiskAtPath:",
    "removeUserAtIndex:fromDiskAtPath:",
    "addKeyUsers:readOnly:toDiskAtPath:",
    "addUser:keyID:passphrase:readOnly:toDiskAtPath:",
    "reEncryptDisk:cipher:callbackProxy:",
    "convertDisk:newFilename:callbackProxy:",
    "createDisk:volume:size:sparse:cipher:format:keyID:user:passphrase:callbackProxy:",
    "usersForDiskAtPath:",
    "mountedDisks",
    "markDiskAtPath:inUse:",
    "userSetForDiskAtPath:",
    "openDiskAtPath:",
    "teardownServer",
};

enum class EngineService { control, disk };

// One call the front ends make: its service, argument and result types, and
// whether it is oneway (sent without waiting for a reply).
struct EngineMethod {
    std::string_view selector;
    EngineService service;
    std::array<ValueType, 2> arguments; // the first argumentCount are used
    std::size_t argumentCount;
    ValueType result;
    bool oneway;
};

inline constexpr EngineMethod kIsFeatureAvailable{
    "isFeatureAvailable:", EngineService::control,
    {ValueType::int32, ValueType::none}, 1, ValueType::boolean, false};
inline constexpr EngineMethod kCompletedFirstRun{
    "completedFirstRun", EngineService::control,
    {ValueType::none, ValueType::none}, 0, ValueType::boolean, false};
inline constexpr EngineMethod kShowAboutBox{
    "showAboutBox", EngineService::control,
    {ValueType::none, ValueType::none}, 0, ValueType::none, true};
inline constexpr EngineMethod kEncryptFiles{
    "encryptFiles:", EngineService::control,
    {ValueType::array, ValueType::none}, 1, ValueType::none, false};
inline constexpr EngineMethod kSignFiles{
    "signFiles:", EngineService::control,
    {ValueType::array, ValueType::none}, 1, ValueType::none, false};
inline constexpr EngineMethod kEncryptSignFiles{
    "encryptSignFiles:", EngineService::control,
    {ValueType::array, ValueType::none}, 1, ValueType::none, false};
inline constexpr EngineMethod kDecryptVerifyFiles{
    "decryptVerifyFiles:", EngineService::control,
    {ValueType::array, ValueType::none}, 1, ValueType::none, false};
inline constexpr EngineMethod kWipeFiles{
    "wipeFiles:", EngineService::control,
    {ValueType::array, ValueType::none}, 1, ValueType::none, false};
inline constexpr EngineMethod kDiskIsMounted{
    "diskIsMounted:", EngineService::disk,
    {ValueType::bytes, ValueType::none}, 1, ValueType::boolean, false};
inline constexpr EngineMethod kDiskCanCompact{
    "diskCanCompact:", EngineService::disk,
    {ValueType::bytes, ValueType::none}, 1, ValueType::boolean, false};
inline constexpr EngineMethod kMountDiskAtPathReadOnly{
    "mountDiskAtPath:readOnly:", EngineService::disk,
    {ValueType::bytes, ValueType::boolean}, 2, ValueType::none, false};
inline constexpr EngineMethod kUnmountDiskAtPath{
    "unmountDiskAtPath:", EngineService::disk,
    {ValueType::bytes, ValueType::none}, 1, ValueType::none, true};
inline constexpr EngineMethod kCompactDiskAtPath{
    "compactDiskAtPath:", EngineService::disk,
    {ValueType::bytes, ValueType::none}, 1, ValueType::none, false};

inline constexpr std::array<const EngineMethod*, 13> kEngineMethods = {
    &kIsFeatureAvailable, &kCompletedFirstRun, &kShowAboutBox, &kEncryptFiles, &kSignFiles,
    &kEncryptSignFiles, &kDecryptVerifyFiles, &kWipeFiles, &kDiskIsMounted, &kDiskCanCompact,
    &kMountDiskAtPathReadOnly, &kUnmountDiskAtPath, &kCompactDiskAtPath,
};

// The front-end call of that service with that selector, or null.
const EngineMethod* findEngineMethod(EngineService service, std::string_view selector);

} // namespace platform
