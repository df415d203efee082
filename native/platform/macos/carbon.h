// The Carbon event manager's hot-key interface (HIToolbox/CarbonEvents.h,
// HIToolbox/Events.h), as Apple declares it. Elsewhere (the tests) the
// recording runtime defines these functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#if defined(__APPLE__)
// AssertMacros.h (pulled in here) would otherwise define check, verify and
// require as macros.
#ifndef __ASSERT_MACROS_DEFINE_VERSIONS_WITHOUT_UNDERSCORES
#define __ASSERT_MACROS_DEFINE_VERSIONS_WITHOUT_UNDERSCORES 0
#endif
#include <Carbon/Carbon.h>
#else
extern "C" {
typedef int32_t OSStatus;
typedef uint32_t UInt32;
typedef uint32_t OSType;
typedef UInt32 OptionBits;
typedef OSType EventParamName;
typedef OSType EventParamType;
typedef unsigned long ItemCount;
typedef unsigned long ByteCount;
typedef struct OpaqueEventTargetRef* EventTargetRef;
typedef struct OpaqueEventHandlerRef* EventHandlerRef;
typedef struct OpaqueEventHandlerCallRef* EventHandlerCallRef;
typedef struct OpaqueEventRef* EventRef;
typedef struct OpaqueEventHotKeyRef* EventHotKeyRef;
struct EventTypeSpec {
  OSType eventClass;
  UInt32 eventKind;
};
struct EventHotKeyID {
  OSType signature;
  UInt32 id;
};
typedef OSStatus (*EventHandlerProcPtr)(EventHandlerCallRef inHandlerCallRef, EventRef inEvent, void* inUserData);
typedef EventHandlerProcPtr EventHandlerUPP;

enum : OSType {
  kEventClassKeyboard = 0x6B657962,      // 'keyb'
  kEventParamDirectObject = 0x2D2D2D2D,  // '----'
  typeEventHotKeyID = 0x686B6964,        // 'hkid'
};
enum : UInt32 { kEventHotKeyPressed = 5, kEventHotKeyReleased = 6 };
enum : OSStatus { noErr = 0 };
enum : UInt32 { cmdKey = 1 << 8, shiftKey = 1 << 9, optionKey = 1 << 11, controlKey = 1 << 12 };

EventTargetRef GetApplicationEventTarget(void);
OSStatus InstallEventHandler(EventTargetRef inTarget, EventHandlerUPP inHandler, ItemCount inNumTypes,
                             const EventTypeSpec* inList, void* inUserData, EventHandlerRef* outRef);
OSStatus RegisterEventHotKey(UInt32 inHotKeyCode, UInt32 inHotKeyModifiers, EventHotKeyID inHotKeyID,
                             EventTargetRef inTarget, OptionBits inOptions, EventHotKeyRef* outRef);
OSStatus UnregisterEventHotKey(EventHotKeyRef inHotKey);
OSStatus GetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inDesiredType,
                           EventParamType* outActualType, ByteCount inBufferSize, ByteCount* outActualSize,
                           void* outData);
UInt32 GetEventKind(EventRef inEvent);
}
#endif

namespace vl::platform {

// The macOS virtual key code (kVK_...) of the key with the W3C `code`, or
// nothing when a Mac keyboard has no such key.
[[nodiscard]] std::optional<UInt32> mac_key_code(std::string_view code);
// The Carbon modifier mask of our modifiers (kSuper is Command).
[[nodiscard]] UInt32 carbon_modifiers(std::uint8_t modifiers);

}  // namespace vl::platform
