// Every Objective-C message the macOS backend sends, each with the argument
// and return types Apple declares for it (AppKit, Foundation, WebKit). The
// recording runtime checks each of them against its own table of Apple's
// declarations (testing/declared.cpp); a runner on a Mac checks that table
// against the real classes.
#pragma once

#include "platform/macos/objc.h"

namespace vl::objc::msg {

// Blocks the system hands to the backend.
using ReplyHandler = void (^)(id reply, id error_message);   // WKScriptMessageHandlerWithReply
using PolicyHandler = void (^)(NSInteger policy);            // WKNavigationActionPolicy
using ScriptDone = void (^)(id result, id error);            // evaluateJavaScript:completionHandler:
using AuthorizationDone = void (^)(BOOL granted, id error);  // requestAuthorizationWithOptions:completionHandler:
using ErrorDone = void (^)(id error);                        // addNotificationRequest:withCompletionHandler:
using PresentationDone = void (^)(NSUInteger options);       // UNNotificationPresentationOptions
using Done = void (^)(void);                                 // didReceiveNotificationResponse: completion

// NSObject
inline const Msg<id()> alloc{"alloc"};
// The trailing underscore is there because new is a C++ keyword. The caller owns the result, so
// CocoaNotificationCenter::add releases the content object it makes this way.
inline const Msg<id()> new_{"new"};
inline const Msg<id()> init{"init"};
// Sent as a plain message, so no compiler balances it: each retain, like each object from alloc or
// new, needs its own release.
inline const Msg<id()> retain{"retain"};
inline const Msg<void()> release{"release"};
// A dealloc method added at run time passes the message on through Msg::super; a plain send would
// arrive at the same method again.
inline const Msg<void()> dealloc{"dealloc"};
inline const Msg<BOOL(SEL)> respondsToSelector{"respondsToSelector:"};
inline const Msg<void(id, id)> setValueForKey{"setValue:forKey:"};

// Foundation
inline const Msg<id(const char*)> stringWithUTF8String{"stringWithUTF8String:"};
// The characters live no longer than the string object or the current autorelease pool, so text
// that is kept has to be copied.
inline const Msg<const char*()> UTF8String{"UTF8String"};
inline const Msg<id(BOOL)> numberWithBool{"numberWithBool:"};
// The result is autoreleased: ItemQuery holds it without a release, and it stays valid only until
// the surrounding pool drains.
inline const Msg<id()> dictionary{"dictionary"};  // NSMutableDictionary
// The value comes before the key, the reverse of ItemQuery::put. A nil value or key raises an
// exception.
inline const Msg<void(id, id)> setObjectForKey{"setObject:forKey:"};
// The bytes are copied, so the caller's buffer may go away afterwards. The encoding built from
// these types is "@@:r^vQ": result, self and _cmd, const void*, NSUInteger.
inline const Msg<id(const void*, NSUInteger)> dataWithBytesLength{"dataWithBytes:length:"};
// The bytes have no terminating zero and belong to the data object. KeychainStore::get therefore
// pairs them with length and copies them before it releases the object.
inline const Msg<const void*()> bytes{"bytes"};
inline const Msg<NSUInteger()> length{"length"};
// The id* receives the error object. A nil result is what signals failure, not the content of that
// pointer.
inline const Msg<id(id, NSUInteger, id*)> dataWithJSONObject{"dataWithJSONObject:options:error:"};
inline const Msg<id(id, NSUInteger, id*)> JSONObjectWithData{"JSONObjectWithData:options:error:"};
inline const Msg<id(id)> URLWithString{"URLWithString:"};
inline const Msg<id()> absoluteString{"absoluteString"};
inline const Msg<id(id)> requestWithURL{"requestWithURL:"};
inline const Msg<id()> URL{"URL"};
inline const Msg<id(id, id, NSInteger, id)> initWithURLMIMEType{
    "initWithURL:MIMEType:expectedContentLength:textEncodingName:"};
inline const Msg<id(id, NSInteger, id)> errorWithDomain{"errorWithDomain:code:userInfo:"};
// Draining also releases the pool itself, so a drained pool gets no release afterwards.
inline const Msg<void()> drain{"drain"};
inline const Msg<id()> object{"object"};                              // NSNotification
inline const Msg<id()> localizedDescription{"localizedDescription"};  // NSError

// NSApplication
inline const Msg<id()> sharedApplication{"sharedApplication"};
inline const Msg<BOOL(NSInteger)> setActivationPolicy{"setActivationPolicy:"};
// A selector names no class, so one declaration serves every receiver with the same types, here
// the notification center too. That center does not keep its delegate alive; the sender must.
inline const Msg<void(id)> setDelegate{"setDelegate:"};
inline const Msg<void(id)> setMainMenu{"setMainMenu:"};
inline const Msg<void(id)> setServicesMenu{"setServicesMenu:"};
inline const Msg<void(id)> setWindowsMenu{"setWindowsMenu:"};
inline const Msg<void(id)> setHelpMenu{"setHelpMenu:"};
inline const Msg<void()> run{"run"};
// This only marks the loop to end once the current event is handled. Outside event handling, an
// event has to be posted before run returns.
inline const Msg<void(id)> stop{"stop:"};
inline const Msg<void(id, BOOL)> postEventAtStart{"postEvent:atStart:"};
inline const Msg<void(BOOL)> activateIgnoringOtherApps{"activateIgnoringOtherApps:"};
// Arguments convert to these exact types, so a plain 0 for the subtype travels as a short. The
// encoding is "@@:Q{CGPoint=dd}Qdq@sqq".
inline const Msg<id(NSUInteger, CGPoint, NSUInteger, double, NSInteger, id, short, NSInteger, NSInteger)>
    otherEventWithType{"otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:"};

// NSMenu, NSMenuItem
inline const Msg<id(id)> initWithTitle{"initWithTitle:"};
inline const Msg<void(id)> addItem{"addItem:"};
inline const Msg<void(id, NSInteger)> insertItemAtIndex{"insertItem:atIndex:"};
inline const Msg<void(id)> removeItem{"removeItem:"};
// A menu that enables its items automatically, the default, overrides this value.
inline const Msg<void(BOOL)> setEnabled{"setEnabled:"};
// The key equivalent must not be nil; an item without a shortcut takes an empty string.
inline const Msg<id(id, SEL, id)> initWithTitleActionKeyEquivalent{"initWithTitle:action:keyEquivalent:"};
inline const Msg<id()> separatorItem{"separatorItem"};
inline const Msg<void(id)> setSubmenu{"setSubmenu:"};
inline const Msg<void(NSUInteger)> setKeyEquivalentModifierMask{"setKeyEquivalentModifierMask:"};
inline const Msg<void(id)> setTarget{"setTarget:"};
inline const Msg<void(NSInteger)> setTag{"setTag:"};
inline const Msg<NSInteger()> tag{"tag"};

// NSStatusBar, NSStatusItem, NSImage
inline const Msg<id()> systemStatusBar{"systemStatusBar"};
// An integer length converts to CGFloat, so -1 is sent as -1.0. The status bar does not retain the
// item, so the caller must do so to keep it shown.
inline const Msg<id(CGFloat)> statusItemWithLength{"statusItemWithLength:"};
inline const Msg<void(id)> removeStatusItem{"removeStatusItem:"};
inline const Msg<id()> button{"button"};
inline const Msg<void(id)> setMenu{"setMenu:"};
inline const Msg<void(id)> setImage{"setImage:"};  // NSButton
inline const Msg<id(CGSize)> initWithSize{"initWithSize:"};
inline const Msg<void(id)> addRepresentation{"addRepresentation:"};
inline const Msg<void(BOOL)> setTemplate{"setTemplate:"};
// With null planes the representation allocates its own pixels; planes passed in are not copied
// and must outlive it. Four 8-bit samples make 32 bits per pixel, so 18 pixels need at least 72
// bytes per row.
inline const Msg<id(unsigned char**, NSInteger, NSInteger, NSInteger, NSInteger, BOOL, BOOL, id, NSInteger, NSInteger)>
    initWithBitmapDataPlanes{
        "initWithBitmapDataPlanes:pixelsWide:pixelsHigh:bitsPerSample:samplesPerPixel:hasAlpha:isPlanar:"
        "colorSpaceName:bytesPerRow:bitsPerPixel:"};

// NSWindow, NSPanel
inline const Msg<id(CGRect, NSUInteger, NSUInteger, BOOL)> initWithContentRect{
    "initWithContentRect:styleMask:backing:defer:"};
inline const Msg<void(id)> setTitle{"setTitle:"};
inline const Msg<id()> title{"title"};
// A window created in code releases itself on close by default. Passing NO leaves that reference
// with its owner, who can then show the window again.
inline const Msg<void(BOOL)> setReleasedWhenClosed{"setReleasedWhenClosed:"};
inline const Msg<void()> center{"center"};
inline const Msg<void(BOOL)> setOpaque{"setOpaque:"};
inline const Msg<void(id)> setBackgroundColor{"setBackgroundColor:"};
inline const Msg<void(BOOL)> setHasShadow{"setHasShadow:"};
inline const Msg<void(NSInteger)> setLevel{"setLevel:"};
inline const Msg<void(NSUInteger)> setCollectionBehavior{"setCollectionBehavior:"};
inline const Msg<void(BOOL)> setExcludedFromWindowsMenu{"setExcludedFromWindowsMenu:"};
inline const Msg<void(id)> setContentView{"setContentView:"};
inline const Msg<id()> contentView{"contentView"};
inline const Msg<void(id)> makeKeyAndOrderFront{"makeKeyAndOrderFront:"};
inline const Msg<void(id)> orderOut{"orderOut:"};
inline const Msg<BOOL()> isVisible{"isVisible"};
inline const Msg<BOOL()> isKeyWindow{"isKeyWindow"};
inline const Msg<CGRect()> frame{"frame"};
inline const Msg<BOOL(id)> makeFirstResponder{"makeFirstResponder:"};
inline const Msg<void()> orderFrontRegardless{"orderFrontRegardless"};
inline const Msg<void()> makeKeyWindow{"makeKeyWindow"};
inline const Msg<void(BOOL)> setHidesOnDeactivate{"setHidesOnDeactivate:"};
inline const Msg<void(NSUInteger)> setStyleMask{"setStyleMask:"};
inline const Msg<id()> clearColor{"clearColor"};

// NSView, NSTrackingArea
inline const Msg<void(NSUInteger)> setAutoresizingMask{"setAutoresizingMask:"};
inline const Msg<void(id)> addTrackingArea{"addTrackingArea:"};
inline const Msg<CGRect()> bounds{"bounds"};
// The C++ name leaves out the last argument, userInfo, which still has to be passed and may be
// nil.
inline const Msg<id(CGRect, NSUInteger, id, id)> initWithRectOptionsOwner{"initWithRect:options:owner:userInfo:"};

// WebKit
inline const Msg<void(id)> setProcessPool{"setProcessPool:"};
inline const Msg<void(id)> setWebsiteDataStore{"setWebsiteDataStore:"};
inline const Msg<id()> defaultDataStore{"defaultDataStore"};
// Belongs on the configuration before the web view is created, because the view copies its
// configuration. A scheme WebKit handles itself, such as https, raises an exception.
inline const Msg<void(id, id)> setURLSchemeHandler{"setURLSchemeHandler:forURLScheme:"};
inline const Msg<id()> userContentController{"userContentController"};
inline const Msg<id()> configuration{"configuration"};  // WKWebView
inline const Msg<id(id, NSInteger, BOOL)> initWithSource{"initWithSource:injectionTime:forMainFrameOnly:"};
inline const Msg<void(id)> addUserScript{"addUserScript:"};
// The controller retains the handler, so a handler that also owns the web view forms a cycle until
// the handlers are removed.
inline const Msg<void(id, id, id)> addScriptMessageHandlerWithReply{
    "addScriptMessageHandlerWithReply:contentWorld:name:"};
inline const Msg<void()> removeAllScriptMessageHandlers{"removeAllScriptMessageHandlers"};
inline const Msg<id()> pageWorld{"pageWorld"};
inline const Msg<id(CGRect, id)> initWithFrameConfiguration{"initWithFrame:configuration:"};
inline const Msg<void(id)> setNavigationDelegate{"setNavigationDelegate:"};
inline const Msg<void(id)> setUIDelegate{"setUIDelegate:"};
inline const Msg<id(id)> loadRequest{"loadRequest:"};
// Any block type encodes as "@?", so the whole message is "v@:@@?". The block's own parameters are
// checked only by the C++ type.
inline const Msg<void(id, ScriptDone)> evaluateJavaScript{"evaluateJavaScript:completionHandler:"};
inline const Msg<void(BOOL)> setInspectable{"setInspectable:"};
inline const Msg<id()> body{"body"};
inline const Msg<id()> webView{"webView"};  // WKScriptMessage
inline const Msg<id()> request{"request"};
// A scheme task expects the response first, then any number of data parts, then didFinish or
// didFailWithError; a message after that end raises an exception.
inline const Msg<void(id)> didReceiveResponse{"didReceiveResponse:"};
inline const Msg<void(id)> didReceiveData{"didReceiveData:"};
inline const Msg<void()> didFinish{"didFinish"};
inline const Msg<void(id)> didFailWithError{"didFailWithError:"};

// Foundation: the application's bundle
inline const Msg<id()> mainBundle{"mainBundle"};
// Nil when the program runs outside an application bundle. CocoaNotificationCenter tests this
// before it ever asks for the notification center.
inline const Msg<id()> bundleIdentifier{"bundleIdentifier"};

// UserNotifications
inline const Msg<id()> currentNotificationCenter{"currentNotificationCenter"};
inline const Msg<void(NSUInteger, AuthorizationDone)> requestAuthorizationWithOptions{
    "requestAuthorizationWithOptions:completionHandler:"};
inline const Msg<void(id, ErrorDone)> addNotificationRequest{"addNotificationRequest:withCompletionHandler:"};
inline const Msg<void(id)> setBody{"setBody:"};
inline const Msg<void(id)> setSound{"setSound:"};
inline const Msg<id()> defaultSound{"defaultSound"};
// A nil trigger, as add passes, delivers at once. Reusing an identifier replaces the earlier
// notification.
inline const Msg<id(id, id, id)> requestWithIdentifierContentTrigger{"requestWithIdentifier:content:trigger:"};
inline const Msg<id()> notification{"notification"};  // UNNotificationResponse
inline const Msg<id()> identifier{"identifier"};      // UNNotificationRequest

}  // namespace vl::objc::msg
