/*
 * Keeps a constant table of method and C function signatures, hands it out as a read-only view,
 * and reduces type encodings to a form in which two of them can be compared as plain strings. The
 * table holds encodings without offsets, while a runtime's own strings carry them, so a comparison
 * needs the runtime's side reduced first. The table's side needs it as well, since the row for
 * release keeps its oneway qualifier. Only method rows may be reduced: function rows hold C
 * prototypes, and the filter would turn OSStatus into SStatus. Nothing here changes after
 * compilation, so calls may come in any order.
 */
#include "platform/macos/testing/declared.h"

#include <array>
#include <cctype>

namespace vl::objc::testing {
namespace {

// Encodings on arm64: id @, Class #, SEL :, BOOL B, NSInteger q, NSUInteger Q,
// CGFloat and NSTimeInterval d, short s, const char* r*, const void* r^v,
// NSError** ^@, blocks @?, CGRect {CGRect={CGPoint=dd}{CGSize=dd}}.
// Enumerations take their underlying type: NSApplicationActivationPolicy,
// NSWindowLevel, WKUserScriptInjectionTime and WKNavigationActionPolicy are
// NSInteger; NSWindowStyleMask, NSWindowCollectionBehavior,
// NSBackingStoreType, NSEventType, NSEventModifierFlags,
// NSAutoresizingMaskOptions, NSTrackingAreaOptions, NSJSONReadingOptions,
// NSJSONWritingOptions and NSApplicationTerminateReply are NSUInteger.
#define RECT "{CGRect={CGPoint=dd}{CGSize=dd}}"
// These short names keep a table row on one line. The kind has to match how the method is looked
// up: the Objective-C runtime searches instance and class methods separately, through
// class_getInstanceMethod and class_getClassMethod. Thus alloc stands under C and init under I,
// although both belong to NSObject, and a row with the wrong one of the two would not be found on
// the real class.
constexpr auto I = Owner::Instance;
constexpr auto C = Owner::Class;
// Protocol rows name the protocol and not the class of the object. They cover both directions:
// WKURLSchemeTask's methods are sent to an object WebKit supplies, whose class is not public,
// while windowDidBecomeKey: is called by AppKit on a delegate such as QuickAddPanelDelegate. In
// the second case the row fixes the signature that the application's implementation has to have.
constexpr auto P = Owner::Protocol;
// Classes of this kind do not exist until the application declares them, so there is no system
// declaration to copy. The row has to follow the implementing function instead: set_listener
// returns nothing and takes self, the selector and a block, which gives "v@:@?". If that
// function's parameters change, its row has to change with them.
constexpr auto O = Owner::Own;
// A function has neither a class nor an encoding, so the types field holds readable C text here.
// Code that walks the table has to look at the kind before it treats types as an encoding.
constexpr auto F = Owner::Function;

// to_array takes the length from the list, so a new row needs no count. In a method row, each
// colon of the selector stands for one argument after self and _cmd: postEvent:atStart: has two,
// and "v@:@B" ends in an object and a BOOL. RECT joins its neighbouring literals, so
// initWithFrame:configuration: reads as object result, self, _cmd, rectangle, object. A method
// stands under the class that declares it, not under a subclass: canBecomeKeyWindow is listed for
// NSWindow, although VLPanel derives from NSPanel.
constexpr std::array kDeclared = std::to_array<Declared>({
    // NSObject
    {C, "NSObject", "alloc", "@@:"},
    {C, "NSObject", "new", "@@:"},
    {I, "NSObject", "init", "@@:"},
    {I, "NSObject", "retain", "@@:"},
    {I, "NSObject", "release", "Vv@:"},
    {I, "NSObject", "dealloc", "v@:"},
    {I, "NSObject", "respondsToSelector:", "B@::"},
    {I, "NSObject", "setValue:forKey:", "v@:@@"},

    // Foundation
    {C, "NSString", "stringWithUTF8String:", "@@:r*"},
    {I, "NSString", "UTF8String", "r*@:"},
    {C, "NSNumber", "numberWithBool:", "@@:B"},
    {C, "NSDictionary", "dictionary", "@@:"},
    {I, "NSMutableDictionary", "setObject:forKey:", "v@:@@"},
    {C, "NSData", "dataWithBytes:length:", "@@:r^vQ"},
    {I, "NSData", "bytes", "r^v@:"},
    {I, "NSData", "length", "Q@:"},
    {C, "NSJSONSerialization", "dataWithJSONObject:options:error:", "@@:@Q^@"},
    {C, "NSJSONSerialization", "JSONObjectWithData:options:error:", "@@:@Q^@"},
    {C, "NSURL", "URLWithString:", "@@:@"},
    {I, "NSURL", "absoluteString", "@@:"},
    {C, "NSURLRequest", "requestWithURL:", "@@:@"},
    {I, "NSURLRequest", "URL", "@@:"},
    {I, "NSURLResponse", "initWithURL:MIMEType:expectedContentLength:textEncodingName:", "@@:@@q@"},
    {C, "NSError", "errorWithDomain:code:userInfo:", "@@:@q@"},
    {I, "NSAutoreleasePool", "drain", "v@:"},
    {I, "NSNotification", "object", "@@:"},
    {I, "NSError", "localizedDescription", "@@:"},

    // AppKit: NSApplication, NSEvent
    {C, "NSApplication", "sharedApplication", "@@:"},
    {I, "NSApplication", "setActivationPolicy:", "B@:q"},
    {I, "NSApplication", "setDelegate:", "v@:@"},
    {I, "NSApplication", "setMainMenu:", "v@:@"},
    {I, "NSApplication", "setServicesMenu:", "v@:@"},
    {I, "NSApplication", "setWindowsMenu:", "v@:@"},
    {I, "NSApplication", "setHelpMenu:", "v@:@"},
    {I, "NSApplication", "run", "v@:"},
    {I, "NSApplication", "stop:", "v@:@"},
    {I, "NSApplication", "terminate:", "v@:@"},
    {I, "NSApplication", "postEvent:atStart:", "v@:@B"},
    {I, "NSApplication", "activateIgnoringOtherApps:", "v@:B"},
    {C, "NSEvent", "otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:",
     "@@:Q{CGPoint=dd}Qdq@sqq"},

    // AppKit: menus
    {I, "NSMenu", "initWithTitle:", "@@:@"},
    {I, "NSMenu", "addItem:", "v@:@"},
    {I, "NSMenu", "insertItem:atIndex:", "v@:@q"},
    {I, "NSMenu", "removeItem:", "v@:@"},
    {I, "NSMenuItem", "setEnabled:", "v@:B"},
    {I, "NSMenuItem", "setTitle:", "v@:@"},
    {I, "NSMenuItem", "initWithTitle:action:keyEquivalent:", "@@:@:@"},
    {C, "NSMenuItem", "separatorItem", "@@:"},
    {I, "NSMenuItem", "setSubmenu:", "v@:@"},
    {I, "NSMenuItem", "setKeyEquivalentModifierMask:", "v@:Q"},
    {I, "NSMenuItem", "setTarget:", "v@:@"},
    {I, "NSMenuItem", "setTag:", "v@:q"},
    {I, "NSMenuItem", "tag", "q@:"},

    // AppKit: the status bar and images. The status item length is a CGFloat;
    // the bitmap's sizes are NSInteger, its planes unsigned char **.
    {C, "NSStatusBar", "systemStatusBar", "@@:"},
    {I, "NSStatusBar", "statusItemWithLength:", "@@:d"},
    {I, "NSStatusBar", "removeStatusItem:", "v@:@"},
    {I, "NSStatusItem", "button", "@@:"},
    {I, "NSStatusItem", "setMenu:", "v@:@"},
    {I, "NSButton", "setImage:", "v@:@"},
    {I, "NSImage", "initWithSize:", "@@:{CGSize=dd}"},
    {I, "NSImage", "addRepresentation:", "v@:@"},
    {I, "NSImage", "setTemplate:", "v@:B"},
    {I, "NSBitmapImageRep",
     "initWithBitmapDataPlanes:pixelsWide:pixelsHigh:bitsPerSample:samplesPerPixel:hasAlpha:isPlanar:colorSpaceName:"
     "bytesPerRow:bitsPerPixel:",
     "@@:^*qqqqBB@qq"},

    // AppKit: windows, panels, views, colours
    {I, "NSWindow", "initWithContentRect:styleMask:backing:defer:", "@@:" RECT "QQB"},
    {I, "NSWindow", "setTitle:", "v@:@"},
    {I, "NSWindow", "title", "@@:"},
    {I, "NSWindow", "setReleasedWhenClosed:", "v@:B"},
    {I, "NSWindow", "center", "v@:"},
    {I, "NSWindow", "setOpaque:", "v@:B"},
    {I, "NSWindow", "setBackgroundColor:", "v@:@"},
    {I, "NSWindow", "setHasShadow:", "v@:B"},
    {I, "NSWindow", "setLevel:", "v@:q"},
    {I, "NSWindow", "setCollectionBehavior:", "v@:Q"},
    {I, "NSWindow", "setExcludedFromWindowsMenu:", "v@:B"},
    {I, "NSWindow", "setContentView:", "v@:@"},
    {I, "NSWindow", "contentView", "@@:"},
    {I, "NSWindow", "setDelegate:", "v@:@"},
    {I, "NSWindow", "makeKeyAndOrderFront:", "v@:@"},
    {I, "NSWindow", "orderOut:", "v@:@"},
    {I, "NSWindow", "isVisible", "B@:"},
    {I, "NSWindow", "isKeyWindow", "B@:"},
    {I, "NSWindow", "frame", RECT "@:"},
    {I, "NSWindow", "makeFirstResponder:", "B@:@"},
    {I, "NSWindow", "orderFrontRegardless", "v@:"},
    {I, "NSWindow", "makeKeyWindow", "v@:"},
    {I, "NSWindow", "setHidesOnDeactivate:", "v@:B"},
    {I, "NSWindow", "setStyleMask:", "v@:Q"},
    {I, "NSWindow", "canBecomeKeyWindow", "B@:"},
    {I, "NSView", "setAutoresizingMask:", "v@:Q"},
    {I, "NSView", "addTrackingArea:", "v@:@"},
    {I, "NSView", "bounds", RECT "@:"},
    {I, "NSView", "frame", RECT "@:"},
    {I, "NSTrackingArea", "initWithRect:options:owner:userInfo:", "@@:" RECT "Q@@"},
    {C, "NSColor", "clearColor", "@@:"},

    // WebKit
    {I, "WKWebViewConfiguration", "setProcessPool:", "v@:@"},
    {I, "WKWebViewConfiguration", "setWebsiteDataStore:", "v@:@"},
    {I, "WKWebViewConfiguration", "setURLSchemeHandler:forURLScheme:", "v@:@@"},
    {I, "WKWebViewConfiguration", "userContentController", "@@:"},
    {C, "WKWebsiteDataStore", "defaultDataStore", "@@:"},
    {I, "WKUserScript", "initWithSource:injectionTime:forMainFrameOnly:", "@@:@qB"},
    {I, "WKUserContentController", "addUserScript:", "v@:@"},
    {I, "WKUserContentController", "addScriptMessageHandlerWithReply:contentWorld:name:", "v@:@@@"},
    {I, "WKUserContentController", "removeAllScriptMessageHandlers", "v@:"},
    {C, "WKContentWorld", "pageWorld", "@@:"},
    {I, "WKWebView", "initWithFrame:configuration:", "@@:" RECT "@"},
    {I, "WKWebView", "configuration", "@@:"},
    {I, "WKWebView", "setNavigationDelegate:", "v@:@"},
    {I, "WKWebView", "setUIDelegate:", "v@:@"},
    {I, "WKWebView", "loadRequest:", "@@:@"},
    {I, "WKWebView", "URL", "@@:"},
    {I, "WKWebView", "evaluateJavaScript:completionHandler:", "v@:@@?"},
    {I, "WKWebView", "setInspectable:", "v@:B"},
    {I, "WKScriptMessage", "body", "@@:"},
    {I, "WKScriptMessage", "webView", "@@:"},
    {I, "WKNavigationAction", "request", "@@:"},
    {P, "WKURLSchemeTask", "request", "@@:"},
    {P, "WKURLSchemeTask", "didReceiveResponse:", "v@:@"},
    {P, "WKURLSchemeTask", "didReceiveData:", "v@:@"},
    {P, "WKURLSchemeTask", "didFinish", "v@:"},
    {P, "WKURLSchemeTask", "didFailWithError:", "v@:@"},

    // UserNotifications. UNAuthorizationOptions and UNNotificationPresentationOptions
    // are NSUInteger; the completion handlers are blocks.
    {C, "NSBundle", "mainBundle", "@@:"},
    {I, "NSBundle", "bundleIdentifier", "@@:"},
    {C, "UNUserNotificationCenter", "currentNotificationCenter", "@@:"},
    {I, "UNUserNotificationCenter", "setDelegate:", "v@:@"},
    {I, "UNUserNotificationCenter", "requestAuthorizationWithOptions:completionHandler:", "v@:Q@?"},
    {I, "UNUserNotificationCenter", "addNotificationRequest:withCompletionHandler:", "v@:@@?"},
    {I, "UNMutableNotificationContent", "setTitle:", "v@:@"},
    {I, "UNMutableNotificationContent", "setBody:", "v@:@"},
    {I, "UNMutableNotificationContent", "setSound:", "v@:@"},
    {C, "UNNotificationSound", "defaultSound", "@@:"},
    {C, "UNNotificationRequest", "requestWithIdentifier:content:trigger:", "@@:@@@"},
    {I, "UNNotificationRequest", "identifier", "@@:"},
    {I, "UNNotificationResponse", "notification", "@@:"},
    {I, "UNNotification", "request", "@@:"},

    // Delegate protocols the backend's classes adopt (the system calls these).
    {P, "NSApplicationDelegate", "applicationDidFinishLaunching:", "v@:@"},
    {P, "NSApplicationDelegate", "applicationShouldTerminate:", "Q@:@"},
    {P, "NSApplicationDelegate", "applicationShouldHandleReopen:hasVisibleWindows:", "B@:@B"},
    {P, "NSWindowDelegate", "windowDidBecomeKey:", "v@:@"},
    {P, "NSWindowDelegate", "windowDidResignKey:", "v@:@"},
    {P, "NSWindowDelegate", "windowWillClose:", "v@:@"},
    {P, "WKURLSchemeHandler", "webView:startURLSchemeTask:", "v@:@@"},
    {P, "WKURLSchemeHandler", "webView:stopURLSchemeTask:", "v@:@@"},
    {P, "WKScriptMessageHandlerWithReply", "userContentController:didReceiveScriptMessage:replyHandler:", "v@:@@@?"},
    {P, "WKNavigationDelegate", "webView:decidePolicyForNavigationAction:decisionHandler:", "v@:@@@?"},
    {P, "WKNavigationDelegate", "webViewWebContentProcessDidTerminate:", "v@:@"},
    {P, "WKUIDelegate", "webView:createWebViewWithConfiguration:forNavigationAction:windowFeatures:", "@@:@@@@"},
    {P, "UNUserNotificationCenterDelegate",
     "userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:", "v@:@@@?"},
    {P, "UNUserNotificationCenterDelegate",
     "userNotificationCenter:willPresentNotification:withCompletionHandler:", "v@:@@@?"},

    // The application's own run-time classes.
    {O, "QuickAddPanelDelegate", "setListener:", "v@:@?"},
    {O, "VLTrayTarget", "menuAction:", "v@:@"},
    // The notification delegate implements its protocol's two methods, and
    // keeps them where the runtime does not know the protocol.
    {O, "VLNotifDelegate", "userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:", "v@:@@@?"},
    {O, "VLNotifDelegate", "userNotificationCenter:willPresentNotification:withCompletionHandler:", "v@:@@@?"},

    // C functions (objc/runtime.h, objc/message.h, dispatch/queue.h, Block.h).
    {F, "", "objc_getClass", "Class objc_getClass(const char *name)"},
    {F, "", "objc_getProtocol", "Protocol *objc_getProtocol(const char *name)"},
    {F, "", "sel_registerName", "SEL sel_registerName(const char *str)"},
    {F, "", "sel_getName", "const char *sel_getName(SEL sel)"},
    {F, "", "objc_allocateClassPair",
     "Class objc_allocateClassPair(Class superclass, const char *name, size_t extraBytes)"},
    {F, "", "objc_registerClassPair", "void objc_registerClassPair(Class cls)"},
    {F, "", "class_addMethod", "BOOL class_addMethod(Class cls, SEL name, IMP imp, const char *types)"},
    {F, "", "class_addProtocol", "BOOL class_addProtocol(Class cls, Protocol *protocol)"},
    {F, "", "class_addIvar",
     "BOOL class_addIvar(Class cls, const char *name, size_t size, uint8_t alignment, const char *types)"},
    {F, "", "class_getInstanceVariable", "Ivar class_getInstanceVariable(Class cls, const char *name)"},
    {F, "", "ivar_getOffset", "ptrdiff_t ivar_getOffset(Ivar v)"},
    {F, "", "class_getName", "const char *class_getName(Class cls)"},
    {F, "", "object_getClass", "Class object_getClass(id obj)"},
    {F, "", "object_setClass", "Class object_setClass(id obj, Class cls)"},
    {F, "", "class_getInstanceMethod", "Method class_getInstanceMethod(Class cls, SEL name)"},
    {F, "", "class_getClassMethod", "Method class_getClassMethod(Class cls, SEL name)"},
    {F, "", "method_getTypeEncoding", "const char *method_getTypeEncoding(Method m)"},
    {F, "", "protocol_getMethodDescription",
     "struct objc_method_description protocol_getMethodDescription(Protocol *proto, SEL aSel, BOOL isRequiredMethod, "
     "BOOL isInstanceMethod)"},
    {F, "", "objc_msgSend", "void objc_msgSend(void) /* cast to each message's exact type */"},
    {F, "", "objc_msgSendSuper", "void objc_msgSendSuper(void) /* cast to each message's exact type */"},
    {F, "", "dispatch_async_f",
     "void dispatch_async_f(dispatch_queue_t queue, void *context, dispatch_function_t work)"},
    {F, "", "dispatch_get_main_queue", "dispatch_queue_main_t dispatch_get_main_queue(void)"},
    {F, "", "_Block_copy", "void *_Block_copy(const void *aBlock) /* Block_copy */"},
    {F, "", "_Block_release", "void _Block_release(const void *aBlock) /* Block_release */"},
    // HIToolbox/CarbonEvents.h (Carbon)
    {F, "", "GetApplicationEventTarget", "EventTargetRef GetApplicationEventTarget(void)"},
    {F, "", "InstallEventHandler",
     "OSStatus InstallEventHandler(EventTargetRef inTarget, EventHandlerUPP inHandler, ItemCount inNumTypes, "
     "const EventTypeSpec *inList, void *inUserData, EventHandlerRef *outRef)"},
    {F, "", "RegisterEventHotKey",
     "OSStatus RegisterEventHotKey(UInt32 inHotKeyCode, UInt32 inHotKeyModifiers, EventHotKeyID inHotKeyID, "
     "EventTargetRef inTarget, OptionBits inOptions, EventHotKeyRef *outRef)"},
    {F, "", "UnregisterEventHotKey", "OSStatus UnregisterEventHotKey(EventHotKeyRef inHotKey)"},
    {F, "", "GetEventParameter",
     "OSStatus GetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inDesiredType, "
     "EventParamType *outActualType, ByteCount inBufferSize, ByteCount *outActualSize, void *outData)"},
    {F, "", "GetEventKind", "UInt32 GetEventKind(EventRef inEvent)"},
    // Security/SecItem.h, Security/SecBase.h, CoreFoundation/CFBase.h
    {F, "", "SecItemCopyMatching", "OSStatus SecItemCopyMatching(CFDictionaryRef query, CFTypeRef *result)"},
    {F, "", "SecItemAdd", "OSStatus SecItemAdd(CFDictionaryRef attributes, CFTypeRef *result)"},
    {F, "", "SecItemUpdate", "OSStatus SecItemUpdate(CFDictionaryRef query, CFDictionaryRef attributesToUpdate)"},
    {F, "", "SecItemDelete", "OSStatus SecItemDelete(CFDictionaryRef query)"},
    {F, "", "SecCopyErrorMessageString", "CFStringRef SecCopyErrorMessageString(OSStatus status, void *reserved)"},
    {F, "", "CFRelease", "void CFRelease(CFTypeRef cf)"},
});
#undef RECT

}  // namespace

// The array and the literals its views point to have static storage, so the span and any
// string_view taken from it stay valid for the whole run and nothing is copied. Rows are grouped
// by framework and not sorted, so a binary search would not work. A selector alone does not
// identify a row: frame is listed for NSWindow and NSView, and request for several owners.
std::span<const Declared> declared_methods() { return kDeclared; }

// Filters the string in one pass and cannot reject it; empty input gives an empty result. For
// example, "v24@0:8@16" becomes "v@:@", and both "Vv16@0:8" and the table's "Vv@:" become "v@:". A
// string that has been reduced once comes out unchanged the second time, so it does no harm to
// apply this to both sides of a comparison.
std::string normalized_types(std::string_view types) {
  std::string out;
  // A count is needed and not a flag, because structures nest: CGRect goes to 2 for CGPoint, back
  // to 1, to 2 again for CGSize, and reaches 0 only at its last brace. Without it the qualifier
  // test would eat letters out of names, turning CGRect into CGect and CGPoint into CGPit.
  int depth = 0;  // inside a structure's {...} names and members stay as they are
  for (char c : types) {
    // The depth is updated before the tests, so whatever follows the outermost closing brace is
    // already judged as top level. The braces themselves pass both tests and are kept. The input
    // is expected to be balanced: a stray closing brace would make the depth negative, and
    // qualifiers after it would stay.
    if (c == '{') ++depth;
    if (c == '}') --depth;
    // Offsets and the total argument size are plain decimal digits between the type codes, so
    // dropping digits removes them without parsing numbers. This test does not look at the depth,
    // unlike the one for qualifiers. The cast matters where char is signed, because isdigit is
    // undefined for negative values other than EOF.
    if (std::isdigit(static_cast<unsigned char>(c))) continue;
    // Case matters: V is the oneway qualifier while v is the void type. None of these six letters
    // is a type code of its own, so leaving them out cannot hide an argument. Since r is not among
    // them, "r*" and "*" still compare as different, which keeps const char* apart from char*.
    bool qualifier = c == 'V' || c == 'n' || c == 'o' || c == 'N' || c == 'O' || c == 'R';
    if (depth == 0 && qualifier) continue;
    // What is left keeps its order, so equal results mean the same return type and the same
    // arguments in the same places. A difference in sign still shows, as between q for setLevel:
    // and Q for setStyleMask:.
    out.push_back(c);
  }
  return out;
}

}  // namespace vl::objc::testing
