/*
 * Replaces the Objective-C runtime, and the parts of AppKit, WebKit, UserNotifications, the
 * keychain and Carbon the application uses, with objects in memory. A message arrives in
 * Recording::send(), which records it, checks its types, and then calls the method the application
 * added or plays the system's part on the receiver's ObjectState. In the other direction, tests
 * call functions such as run_loop() or post_page_message(), which send the messages the system
 * would send to the application's delegates. Recording::reset() replaces the World that owns the
 * objects, so an id from before it is dead afterwards; selectors, the keychain constants and the
 * installed Carbon handler outlive it.
 */
#include "platform/macos/testing/recording.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/macos/carbon.h"
#include "platform/macos/messages.h"
#include "platform/macos/security.h"
#include "platform/macos/testing/declared.h"

using vl::objc::Value;

// Declared here, outside the namespaces, because reset() calls it long before the Carbon part at
// the end defines it.
void forget_hot_keys();  // the hot keys registered: a new world has none
using vl::objc::testing::Recording;

// --- the runtime's objects ----------------------------------------------------------------

struct ObjectState {
  // Also holds a protocol's name and the body a URL scheme task has received so far.
  std::string text;                    // NSString, NSURL, NSData, JSON objects
  // Keys are property names with a capital first letter, so that setTitle:, an initializer's
  // title: keyword and the getter title all meet at "Title". Dictionaries keep their entries here
  // too, under the text of the key as it is.
  std::map<std::string, Value> props;  // set by setters and initializers
  std::vector<id> items;               // menu items, user scripts
  std::vector<std::string> scripts;    // evaluated scripts (web views)
  std::map<std::string, id> handlers;  // script message handlers by name
};

// The header each object starts with. The state sits behind a pointer so that the instance
// variables a class adds can follow the header directly. Class objects have no state and no isa,
// so code that may be handed a class has to look at is_class or test the pointer first.
struct objc_object {
  Class isa = nullptr;
  bool is_class = false;
  ObjectState* state = nullptr;
};

// Interned by sel_registerName(), one per name, so selectors can be compared and used as map keys
// by address.
struct objc_selector {
  std::string name;
};

// The offset counts from the start of the object, header included, as ivar_getOffset() hands it
// out.
struct objc_ivar {
  std::string name;
  std::string types;
  ptrdiff_t offset = 0;
};

// A method the application added to a class. The invoker knows the C++ signature behind imp and
// unpacks the recorded values into a real call; without one, send() can't run the method and
// reports a violation.
struct objc_method {
  SEL sel = nullptr;
  IMP imp = nullptr;
  std::string types;
  vl::objc::detail::Invoker invoker = nullptr;
};

// A class is itself an object, so that an id can point to one and a message can go to it; is_class
// tells when the cast back is allowed.
struct objc_class : objc_object {
  std::string name;
  Class super = nullptr;
  // False between objc_allocateClassPair() and objc_registerClassPair(). Until then find_class()
  // doesn't see the class and instance variables may still be added.
  bool registered = false;
  // Marks the classes reset() makes itself. Only objects of other classes are sent dealloc at the
  // next reset.
  bool system = false;
  std::vector<Protocol*> protocols;
  std::map<SEL, objc_method> methods;  // instance methods added at run time
  std::map<std::string, objc_ivar> ivars;
  // Starts at the superclass's size and grows with each instance variable; new_object() allocates
  // this many bytes.
  std::size_t instance_size = sizeof(objc_object);
};

// Everything that lasts from one reset to the next. Objects aren't reference counted: release
// frees nothing, and the memory goes when the World does.
struct Recording::World {
  // Held by pointer, since a Class is the address of its entry and must not move when more classes
  // are added.
  std::deque<std::unique_ptr<objc_class>> classes;
  std::map<std::string, Protocol*, std::less<>> protocols;
  std::vector<std::pair<void*, ObjectState*>> allocations;  // memory, state: freed at reset
  // In order of creation and including released objects; protocol objects are in allocations but
  // not here.
  std::vector<id> instances;
  // Names a test has made unavailable: lookups of the removed ones answer nil, and allocating a
  // refused class pair fails, so that the application's fallbacks can be run.
  std::set<std::string, std::less<>> removed_classes, removed_protocols, refused_pairs;
  // Guards main_queue alone. The rest of the World has no lock and belongs to the thread that runs
  // the test.
  std::mutex queue_mutex;  // the main queue also takes work from other threads
  std::deque<std::function<void()>> main_queue;
  // A deque, because post_page_message() returns a pointer to its entry and later messages must
  // not move it.
  std::deque<vl::objc::testing::PageAnswer> answers;
  // Invokers handed over by note_invoker(), waiting for the class_addMethod() call with the same
  // class and selector to take them.
  std::map<std::pair<Class, SEL>, vl::objc::detail::Invoker> pending_invokers;
  // By class name: the objects that shared accessors such as systemStatusBar give back on each
  // call.
  std::map<std::string, id, std::less<>> singletons;
  // Completions the notification center holds until the test answers them.
  std::deque<vl::objc::msg::AuthorizationDone> authorizations;
  // Runs parallel to the center's items: a request without a completion still takes a null entry,
  // so that one index names both. An entry also turns null once finish_delivery() has called it.
  std::vector<vl::objc::msg::ErrorDone> deliveries;  // by request, in order
  // The keychain's generic passwords by service and account, the calls made,
  // and the status scripted for the next call.
  std::map<std::pair<std::string, std::string>, std::string> keychain;
  std::vector<std::string> keychain_calls;
  // Taken by the next keychain call, whichever of the four functions it is, and cleared by it.
  std::optional<OSStatus> keychain_failure;
  std::deque<std::string> texts;  // the C strings of recorded messages
  // The main bundle's identifier: none when the program runs outside a bundle.
  std::optional<std::string> bundle_identifier = "dev.velbrook.companion";

  // Completions that no test answered still hold the reference Block_copy() gave them, so it is
  // given back here.
  ~World() {
    for (auto block : authorizations) Block_release(block);
    for (auto block : deliveries)
      if (block) Block_release(block);
    // Objects come from a plain operator new with the size of their class, not from a typed new,
    // so the memory is returned the same way and the state deleted separately.
    for (auto& [memory, state] : allocations) {
      delete state;
      ::operator delete(memory);
    }
  }
};

namespace vl::objc::testing {
namespace {

using nlohmann::json;

// The system's classes: name, superclass, protocols adopted.
struct SystemClass {
  const char* name;
  const char* super;
  std::vector<const char*> protocols;
};

// A superclass has to stand before its subclasses, because reset() looks it up among the classes
// already made and would otherwise leave the subclass without one. A protocol named here must also
// be in kSystemProtocols: the lookup with at() throws if it isn't.
const std::vector<SystemClass>& system_classes() {
  static const std::vector<SystemClass> classes = {
      {"NSObject", nullptr, {}},
      {"Protocol", "NSObject", {}},
      {"NSString", "NSObject", {}},
      {"NSNumber", "NSObject", {}},
      {"NSData", "NSObject", {}},
      {"NSDictionary", "NSObject", {}},
      {"NSMutableDictionary", "NSDictionary", {}},
      {"NSNull", "NSObject", {}},
      {"NSJSONSerialization", "NSObject", {}},
      {"NSURL", "NSObject", {}},
      {"NSURLRequest", "NSObject", {}},
      {"NSURLResponse", "NSObject", {}},
      {"NSError", "NSObject", {}},
      {"NSAutoreleasePool", "NSObject", {}},
      {"NSNotification", "NSObject", {}},
      {"NSResponder", "NSObject", {}},
      {"NSApplication", "NSResponder", {}},
      {"NSEvent", "NSObject", {}},
      {"NSMenu", "NSObject", {}},
      {"NSMenuItem", "NSObject", {}},
      {"NSWindow", "NSResponder", {}},
      {"NSPanel", "NSWindow", {}},
      {"NSView", "NSResponder", {}},
      {"NSColor", "NSObject", {}},
      {"NSStatusBar", "NSObject", {}},
      {"NSStatusItem", "NSObject", {}},
      {"NSControl", "NSView", {}},
      {"NSButton", "NSControl", {}},
      {"NSStatusBarButton", "NSButton", {}},
      {"NSImage", "NSObject", {}},
      {"NSImageRep", "NSObject", {}},
      {"NSBitmapImageRep", "NSImageRep", {}},
      {"NSTrackingArea", "NSObject", {}},
      {"WKWebView", "NSView", {}},
      {"WKWebViewConfiguration", "NSObject", {}},
      {"WKProcessPool", "NSObject", {}},
      {"WKWebsiteDataStore", "NSObject", {}},
      {"WKUserScript", "NSObject", {}},
      {"WKUserContentController", "NSObject", {}},
      {"WKContentWorld", "NSObject", {}},
      {"WKScriptMessage", "NSObject", {}},
      {"WKNavigationAction", "NSObject", {}},
      {"WKURLSchemeTaskImpl", "NSObject", {"WKURLSchemeTask"}},
      {"NSBundle", "NSObject", {}},
      {"UNUserNotificationCenter", "NSObject", {}},
      {"UNNotificationContent", "NSObject", {}},
      {"UNMutableNotificationContent", "UNNotificationContent", {}},
      {"UNNotificationSound", "NSObject", {}},
      {"UNNotificationRequest", "NSObject", {}},
      {"UNNotification", "NSObject", {}},
      {"UNNotificationResponse", "NSObject", {}},
  };
  return classes;
}

// Only names: what the methods of these protocols look like comes from the table of declared
// methods, matched by owner name in declared_for().
constexpr const char* kSystemProtocols[] = {
    "NSApplicationDelegate", "NSWindowDelegate", "WKURLSchemeHandler", "WKScriptMessageHandlerWithReply",
    "WKNavigationDelegate",  "WKUIDelegate",     "WKURLSchemeTask",    "UNUserNotificationCenterDelegate",
};

// Selectors live for the whole process: Msg constants keep them.
std::map<std::string, std::unique_ptr<objc_selector>, std::less<>>& selectors() {
  // Allocated on first use and never deleted, so selectors can be registered while other files'
  // globals are still being constructed, and stay valid while they are destroyed.
  static auto* table = new std::map<std::string, std::unique_ptr<objc_selector>, std::less<>>();
  return *table;
}

// A function rather than a global for the same reason as selectors(): note_selector() may run
// before this file's own globals exist.
std::vector<std::pair<std::string, std::string>>& declared_before_main() {
  static auto* list = new std::vector<std::pair<std::string, std::string>>();
  return *list;
}
// Set by the first reset(). It ends the collecting of selectors, so the list doesn't depend on
// which tests ran. Being a constant-initialized bool, it can be read before any constructor has
// run.
bool g_started = false;

// Turns a keyword into a property key: "styleMask" becomes "StyleMask", while "URL" stays as it
// is.
std::string capitalized(std::string_view s) {
  std::string out(s);
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// Splits a selector at its colons: "initWithFrame:configuration:" gives "initWithFrame" and
// "configuration", in the order of the arguments. A selector without a colon takes no arguments
// and gives an empty list.
std::vector<std::string> keywords(std::string_view selector) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < selector.size(); ++i) {
    if (selector[i] == ':') {
      out.emplace_back(selector.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// The declared types of `sel` for this receiver, or nullptr when the table
// has none: the receiver's class chain, then the protocols it adopts.
const Declared* declared_for(Class cls, bool class_message, std::string_view sel) {
  // The nearest class is tried first, with its own protocols before its superclass, so a
  // subclass's entry wins over an inherited one.
  for (Class c = cls; c; c = c->super) {
    for (const auto& d : declared_methods()) {
      if (d.name != sel || d.owner != c->name) continue;
      // Methods of the application's own classes are listed as Owner::Own and count as instance
      // methods.
      if (d.kind == (class_message ? Owner::Class : Owner::Instance) || (!class_message && d.kind == Owner::Own))
        return &d;
    }
    for (Protocol* p : c->protocols) {
      // A Protocol* is really an objc_object made by reset(), with its name as the text.
      auto* pc = reinterpret_cast<objc_object*>(p);
      for (const auto& d : declared_methods())
        if (d.kind == Owner::Protocol && d.name == sel && d.owner == pc->state->text) return &d;
    }
  }
  return nullptr;
}

// Finds methods added with class_addMethod() only, the nearest override first. Nullptr therefore
// means that the system's side of send() has to answer, not that the receiver lacks the method.
const objc_method* find_method(Class cls, SEL sel) {
  for (Class c = cls; c; c = c->super) {
    auto it = c->methods.find(sel);
    if (it != c->methods.end()) return &it->second;
  }
  return nullptr;
}

// True for the class itself and its subclasses. A null class, as a class object's isa is, gives
// false.
bool is_kind_of(Class cls, std::string_view name) {
  for (Class c = cls; c; c = c->super)
    if (c->name == name) return true;
  return false;
}

// The empty answer of a message, carrying the return type, which is the first character of the
// encoding: "v@:" gives type 'v'. An empty encoding counts as void.
Value nil_value(std::string_view types) {
  Value v;
  v.type = types.empty() ? 'v' : types[0];
  return v;
}

Value object_value(id object) {
  Value v;
  v.type = '@';
  v.object = object;
  return v;
}

Value bool_value(bool b) {
  Value v;
  v.type = 'B';
  v.boolean = b;
  return v;
}

}  // namespace

// Classes still being built are skipped, as the real runtime doesn't find a class before it is
// registered.
Class find_class(Recording::World& w, std::string_view name) {
  for (auto& c : w.classes)
    if (c->name == name && c->registered) return c.get();
  return nullptr;
}

// --- Recording ------------------------------------------------------------------------------

Recording::Recording() { reset(); }

// Allocated once and not deleted, so messages sent by destructors at exit still find a recording.
Recording& Recording::get() {
  static Recording* instance = new Recording();
  return *instance;
}

const std::vector<std::pair<std::string, std::string>>& Recording::declared_selectors() {
  return declared_before_main();
}

// Ends the old world and builds a new one; the constructor uses it for the first. On that first
// run get() is still initializing its static, so nothing called on the way may go through
// Recording::get(). That is why the classes are looked up with find_class() and not
// objc_getClass().
void Recording::reset() {
  g_started = true;
  // The end of the process: the application's objects with a dealloc of
  // their own give back what they hold (copied blocks).
  if (world_) {
    static const Msg<void()> dealloc{"dealloc"};
    // Must come before the World is deleted: dealloc is an ordinary recorded message and reads the
    // objects it releases. What it records, violations included, is cleared below with the rest.
    for (id object : world_->instances)
      if (object->isa && !object->isa->system && find_method(object->isa, dealloc.sel())) dealloc(object);
  }
  delete world_;
  world_ = new World();
  messages_.clear();
  violations_.clear();
  app_ = nullptr;
  key_window_ = nullptr;
  stopped_ = false;
  terminated_ = false;
  before_launch_ = nullptr;
  // Protocols come before the classes, which refer to them. Their own class doesn't exist yet at
  // this point, so isa is filled in at the end.
  for (const char* name : kSystemProtocols) {
    auto* p = static_cast<objc_object*>(::operator new(sizeof(objc_object)));
    new (p) objc_object();
    p->state = new ObjectState();
    p->state->text = name;
    world_->allocations.emplace_back(p, p->state);
    world_->protocols[name] = reinterpret_cast<Protocol*>(p);
  }
  for (const auto& sc : system_classes()) {
    auto cls = std::make_unique<objc_class>();
    cls->is_class = true;
    cls->name = sc.name;
    cls->registered = true;
    cls->system = true;
    cls->super = sc.super ? find_class(*world_, sc.super) : nullptr;
    for (const char* p : sc.protocols) cls->protocols.push_back(world_->protocols.at(p));
    world_->classes.push_back(std::move(cls));
  }
  ::forget_hot_keys();
  // Classes of the objects protocols are, so that they describe themselves.
  for (auto& [name, p] : world_->protocols) reinterpret_cast<objc_object*>(p)->isa = find_class(*world_, "Protocol");
}

void Recording::remove_class(std::string name) { world_->removed_classes.insert(std::move(name)); }
void Recording::remove_protocol(std::string name) { world_->removed_protocols.insert(std::move(name)); }
void Recording::refuse_class_pair(std::string name) { world_->refused_pairs.insert(std::move(name)); }
void Recording::run_outside_bundle() { world_->bundle_identifier.reset(); }

namespace {

// Makes an object of any class, or of none when a test has removed the class and the lookup gave
// null; the size is then that of the bare header. The World owns the result until the next reset.
id new_object(Recording::World& w, Class cls) {
  std::size_t size = cls ? cls->instance_size : sizeof(objc_object);
  void* memory = ::operator new(size);
  // Instance variables must start as zero, as the real runtime's do. Only the header has a
  // constructor, so the bytes behind it would otherwise be garbage.
  std::memset(memory, 0, size);
  auto* object = new (memory) objc_object();
  object->isa = cls;
  object->state = new ObjectState();
  w.allocations.emplace_back(memory, object->state);
  w.instances.push_back(object);
  return object;
}

id new_text_object(Recording::World& w, const char* cls, std::string text) {
  id o = new_object(w, objc_getClass(cls));
  o->state->text = std::move(text);
  return o;
}

// The application and the test helpers share these by class name: notification_center() finds the
// same object that currentNotificationCenter gave the application, with its delegate and its
// requests.
id singleton(Recording::World& w, const char* cls) {
  auto it = w.singletons.find(cls);
  if (it != w.singletons.end()) return it->second;
  id o = new_object(w, objc_getClass(cls));
  w.singletons[cls] = o;
  return o;
}

// JSON text as the system's JSON objects hold it: NSDictionary for objects
// and arrays here (only the text matters to the tests), NSString, NSNumber, NSNull.
id json_object(Recording::World& w, const std::string& text) {
  // Parsed without exceptions: invalid text gives nil, as the system's parser does.
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return nullptr;
  const char* cls = parsed.is_string()       ? "NSString"
                    : parsed.is_null()       ? "NSNull"
                    : parsed.is_structured() ? "NSDictionary"
                                             : "NSNumber";
  // Stores the text as the library writes it back, without spaces and with sorted keys: {"b": 1,
  // "a": 2} becomes {"a":2,"b":1}. A JSON string keeps its quotes, so its text can go through the
  // parser again.
  return new_text_object(w, cls, parsed.dump());
}

}  // namespace

std::vector<Message> Recording::sent(std::string_view selector) const {
  std::vector<Message> out;
  for (const auto& m : messages_)
    if (m.selector == selector) out.push_back(m);
  return out;
}

// One line per message, without the receiver's class, for comparing a whole conversation with one
// object: setTitle: with the string Open gives setTitle: @"Open".
std::vector<std::string> Recording::sent_to(id receiver) const {
  std::vector<std::string> out;
  for (const auto& m : messages_) {
    if (m.receiver != receiver) continue;
    std::string line = m.selector;
    for (const auto& a : m.args) line += " " + describe(a);
    out.push_back(line);
  }
  return out;
}

std::string Recording::describe(const Value& v) const {
  char buffer[128];
  switch (v.type) {
    case '@':
      if (!v.object) return "nil";
      // Strings are shown by content, other objects by class only, so that expected texts don't
      // depend on addresses.
      if (is_kind_of(v.object->isa, "NSString")) return "@\"" + v.object->state->text + "\"";
      return "<" + class_name(v.object) + ">";
    case '#':
      return v.cls ? v.cls->name : "Nil";
    case ':':
      return v.selector ? "@selector(" + v.selector->name + ")" : "NULL";
    case 'B':
      return v.boolean ? "YES" : "NO";
    case 'q':
    case 'i':
    case 's':
      return std::to_string(v.integer);
    case 'Q':
    case 'I':
    case 'S':
      return std::to_string(v.unsigned_integer);
    case 'd':
      // Six significant digits and no trailing zeros: 100.0 prints as 100, 0.5 as 0.5, and 1234567
      // as 1.23457e+06.
      std::snprintf(buffer, sizeof buffer, "%g", v.real);
      return buffer;
    case '?':
      return v.pointer ? "<block>" : "nil";
    case '{':
      std::snprintf(buffer, sizeof buffer, "{{%g, %g}, {%g, %g}}", v.rect.origin.x, v.rect.origin.y, v.rect.size.width,
                    v.rect.size.height);
      return buffer;
    case '*':
      return v.pointer ? "\"" + std::string(static_cast<const char*>(v.pointer)) + "\"" : "NULL";
    default:
      return v.pointer ? "<pointer>" : "NULL";
  }
}

std::string Recording::describe(const Message& m) const {
  std::string line = m.receiver_class + " " + m.selector;
  for (const auto& a : m.args) line += " " + describe(a);
  return line;
}

// A class object answers its own name, an instance that of its class, and an object without a
// class "?".
std::string Recording::class_name(id object) const {
  if (!object) return "nil";
  if (object->is_class) return static_cast<objc_class*>(object)->name;
  return object->isa ? object->isa->name : "?";
}

std::string Recording::text(id object) const { return object && object->state ? object->state->text : ""; }

// Nullopt means the property was never set; a property set to nil comes back as a Value with a
// null object. request_url() relies on the difference to tell whether a task got an error at all.
std::optional<Value> Recording::property(id object, const std::string& name) const {
  if (!object || !object->state) return std::nullopt;
  auto it = object->state->props.find(name);
  if (it == object->state->props.end()) return std::nullopt;
  return it->second;
}

// Null for a property that is missing, nil or not an object, so lookups can be chained without
// tests in between.
id Recording::object_property(id object, const std::string& name) const {
  auto v = property(object, name);
  return v && v->type == '@' ? v->object : nullptr;
}

std::vector<id> Recording::items(id object) const { return object ? object->state->items : std::vector<id>{}; }

std::vector<std::string> Recording::scripts(id web_view) const {
  return web_view ? web_view->state->scripts : std::vector<std::string>{};
}

bool Recording::visible(id window) const {
  auto v = property(window, "Visible");
  return v && v->boolean;
}

// Matches the exact class name and not subclasses, so the application's own panel class has to be
// asked for under its own name. Released objects are still listed.
std::vector<id> Recording::instances(std::string_view name) const {
  std::vector<id> out;
  for (id o : world_->instances)
    if (o->isa && o->isa->name == name) out.push_back(o);
  return out;
}

// May be called from any thread. Steps run in the order they were queued, and those left at a
// reset are dropped without running.
void Recording::on_main(std::function<void()> step) {
  std::lock_guard lock(world_->queue_mutex);
  world_->main_queue.push_back(std::move(step));
}

// Takes the step out and lets go of the lock before the caller runs it. A step may therefore queue
// more work; running it under the lock would deadlock there.
std::function<void()> Recording::next_step() {
  std::lock_guard lock(world_->queue_mutex);
  if (world_->main_queue.empty()) return nullptr;
  auto step = std::move(world_->main_queue.front());
  world_->main_queue.pop_front();
  return step;
}

// Also runs the steps that the steps themselves queue, and returns once the queue is empty.
void Recording::drain() {
  while (auto step = next_step()) step();
}

void Recording::main_async(void* context, void (*work)(void*)) {
  // The context stays the caller's: if the step is dropped at a reset, work isn't called and
  // nothing here frees it.
  on_main([context, work] { work(context); });
}

// Has to be called before class_addMethod() for the same class and selector, which picks the
// invoker up.
void Recording::note_invoker(Class cls, SEL sel, detail::Invoker invoker) {
  world_->pending_invokers[{cls, sel}] = invoker;
}

// --- messages the system sends -----------------------------------------------------------------

namespace {

const Msg<void(id)>& did_finish_launching() {
  static const Msg<void(id)> m{"applicationDidFinishLaunching:"};
  return m;
}
const Msg<NSUInteger(id)>& should_terminate() {
  static const Msg<NSUInteger(id)> m{"applicationShouldTerminate:"};
  return m;
}
// One message constant per selector name, made on first use and kept for the whole process. Menu
// actions go through it too, since they have the same shape: one object argument and no result.
const Msg<void(id)>& window_notification(const char* name) {
  static std::map<std::string, std::unique_ptr<Msg<void(id)>>> table;
  auto& slot = table[name];
  if (!slot) slot = std::make_unique<Msg<void(id)>>(name);
  return *slot;
}

}  // namespace

void Recording::resign_key() {
  id old = key_window_;
  if (!old) return;
  // Cleared before the delegate is told. The delegate then sees isKeyWindow as NO, and one that
  // answers with orderOut: doesn't come back here: with the window still marked as key, the two
  // would call each other without end.
  key_window_ = nullptr;
  if (id delegate = object_property(old, "Delegate")) {
    id note = new_object(*world_, objc_getClass("NSNotification"));
    note->state->props["Object"] = object_value(old);
    // These delegate methods are optional, so they are sent only when the delegate's class has
    // added them.
    if (find_method(delegate->isa, sel_registerName("windowDidResignKey:")))
      window_notification("windowDidResignKey:")(delegate, note);
  }
}

// Moves the key state to a window: the old key window's delegate hears of its loss before the new
// one's hears of its gain.
void Recording::make_key(id window) {
  static const Msg<BOOL()> can_become_key{"canBecomeKeyWindow"};
  // Asked before the old window resigns, so a window that refuses leaves the key state alone. The
  // question goes out as a message, which lets an override in the application's class answer. A
  // window that is already key gets no second notification.
  if (key_window_ == window || !can_become_key(window)) return;
  resign_key();
  key_window_ = window;
  if (id delegate = object_property(window, "Delegate")) {
    id note = new_object(*world_, objc_getClass("NSNotification"));
    note->state->props["Object"] = object_value(window);
    if (find_method(delegate->isa, sel_registerName("windowDidBecomeKey:")))
      window_notification("windowDidBecomeKey:")(delegate, note);
  }
}

// Plays NSApplication's run: the scripted step first, then applicationDidFinishLaunching:, then
// the queued work until stop: or an accepted terminate: sets stopped_. The flag is looked at
// between steps, so the step that stops the loop still finishes, and a stop during launch leaves
// the queue untouched.
void Recording::run_loop() {
  stopped_ = false;
  // Exchanged for null so that a second run doesn't repeat the step.
  if (auto step = std::exchange(before_launch_, nullptr)) step();
  if (id delegate = object_property(app_, "Delegate")) did_finish_launching()(delegate, nullptr);
  while (!stopped_) {
    auto step = next_step();
    if (!step) {
      // Nothing waits for other threads here: a worker's step must be in the queue before the loop
      // runs dry, or the test ends with this violation instead of hanging.
      violation("the run loop went idle without stop: (a test must end the application)");
      return;
    }
    step();
  }
}

// Plays a page's script calling postMessage with a reply. The answer returned belongs to the World
// and is filled in when the handler replies, perhaps long after this returns; until then its calls
// count stays 0. The pointer is good until the next reset.
PageAnswer* Recording::post_page_message(id web_view, const std::string& handler, const std::string& body_json) {
  static const Msg<void(id, id, msg::ReplyHandler)> did_receive{
      "userContentController:didReceiveScriptMessage:replyHandler:"};
  world_->answers.emplace_back();
  PageAnswer* answer = &world_->answers.back();
  id configuration = object_property(web_view, "Configuration");
  id ucc = configuration ? object_property(configuration, "UserContentController") : nullptr;
  // Without a content controller the iterator is a mere placeholder, so the next test must look at
  // ucc before comparing it.
  auto it = ucc ? ucc->state->handlers.find(handler) : decltype(ucc->state->handlers)::iterator{};
  if (!ucc || it == ucc->state->handlers.end()) {
    violation("no script message handler named " + handler);
    return answer;
  }
  id message = new_object(*world_, objc_getClass("WKScriptMessage"));
  message->state->props["Body"] = object_value(json_object(*world_, body_json));
  message->state->props["WebView"] = object_value(web_view);
  Recording* self = this;
  // A block on this stack frame, as WebKit hands it over: kept only if copied.
  did_receive(it->second, ucc, message, ^(id reply, id error) {
    // Counted, not just flagged, so a test can catch a handler that replies twice.
    answer->calls++;
    if (error)
      answer->error = self->text(error);
    else
      answer->value_json = reply ? self->text(reply) : "";
  });
  return answer;
}

// Asks the navigation delegate whether a page may go to the URL. The policy is read as soon as the
// delegate returns: nullopt means there is no delegate or it hasn't decided by then.
std::optional<NSInteger> Recording::navigate(id web_view, const std::string& url) {
  static const Msg<void(id, id, msg::PolicyHandler)> decide{"webView:decidePolicyForNavigationAction:decisionHandler:"};
  id delegate = object_property(web_view, "NavigationDelegate");
  if (!delegate) return std::nullopt;
  id action = new_object(*world_, objc_getClass("WKNavigationAction"));
  id request = new_object(*world_, objc_getClass("NSURLRequest"));
  request->state->props["URL"] = object_value(new_text_object(*world_, "NSURL", url));
  action->state->props["Request"] = object_value(request);
  // Marked __block so that the decision is written to this variable and not to the block's own
  // copy.
  __block std::optional<NSInteger> policy;
  decide(delegate, web_view, action, ^(NSInteger p) {
    policy = p;
  });
  return policy;
}

// Plays the web view loading a URL of a custom scheme and collects what the handler sends to the
// task. The task is read once startURLSchemeTask: returns, so a handler that answers later shows
// up as neither finished nor failed.
SchemeResponse Recording::request_url(id web_view, const std::string& url) {
  static const Msg<void(id, id)> start{"webView:startURLSchemeTask:"};
  SchemeResponse out;
  id configuration = object_property(web_view, "Configuration");
  std::string scheme = url.substr(0, url.find(':'));
  id handler = configuration ? object_property(configuration, "URLSchemeHandler:" + scheme) : nullptr;
  if (!handler) {
    violation("no URL scheme handler for " + scheme);
    return out;
  }
  // This class adopts WKURLSchemeTask, which is how the handler's calls on the task pass the check
  // against the declared types.
  id task = new_object(*world_, objc_getClass("WKURLSchemeTaskImpl"));
  id request = new_object(*world_, objc_getClass("NSURLRequest"));
  request->state->props["URL"] = object_value(new_text_object(*world_, "NSURL", url));
  task->state->props["Request"] = object_value(request);
  start(handler, web_view, task);
  if (id response = object_property(task, "Response")) out.mime_type = text(object_property(response, "MIMEType"));
  out.body = task->state->text;
  out.finished = property(task, "Finished").has_value();
  out.failed = property(task, "Error").has_value();
  return out;
}

void Recording::end_web_process(id web_view) {
  static const Msg<void(id)> ended{"webViewWebContentProcessDidTerminate:"};
  id delegate = object_property(web_view, "NavigationDelegate");
  if (!delegate) return violation("no navigation delegate for a web process that ended");
  ended(delegate, web_view);
}

// Plays a page opening a new window and returns the web view the UI delegate makes for it. Null
// means that the delegate declined or that there is none.
id Recording::open_new_window(id web_view, const std::string& url) {
  static const Msg<id(id, id, id, id)> create{
      "webView:createWebViewWithConfiguration:forNavigationAction:windowFeatures:"};
  id delegate = object_property(web_view, "UIDelegate");
  if (!delegate) return nullptr;
  id action = new_object(*world_, objc_getClass("WKNavigationAction"));
  id request = new_object(*world_, objc_getClass("NSURLRequest"));
  request->state->props["URL"] = object_value(new_text_object(*world_, "NSURL", url));
  action->state->props["Request"] = object_value(request);
  return create(delegate, web_view, object_property(web_view, "Configuration"), action, nullptr);
}

id Recording::notification_center() const { return singleton(*world_, "UNUserNotificationCenter"); }

// Without a description the property stays unset, so localizedDescription answers nil.
id Recording::error(std::optional<std::string> description) {
  id e = new_object(*world_, objc_getClass("NSError"));
  if (description)
    e->state->props["LocalizedDescription"] = object_value(new_text_object(*world_, "NSString", *description));
  return e;
}

// Answers the waiting requests with one result and returns how many there were. Each block is
// taken off the queue before it is called, so one that asks again adds to the queue and is
// answered in the same loop.
int Recording::answer_authorization(bool granted, id error) {
  int calls = 0;
  while (!world_->authorizations.empty()) {
    auto block = world_->authorizations.front();
    world_->authorizations.pop_front();
    block(granted, error);
    Block_release(block);
    ++calls;
  }
  return calls;
}

std::vector<id> Recording::notification_requests() const { return items(notification_center()); }

void Recording::finish_delivery(std::size_t index, id error) {
  if (index >= world_->deliveries.size() || !world_->deliveries[index]) {
    violation("no delivery completion for request " + std::to_string(index));
    return;
  }
  // Cleared before the call: a second finish for the same index is then reported, and the World's
  // destructor doesn't release the block again.
  auto block = std::exchange(world_->deliveries[index], nullptr);
  block(error);
  Block_release(block);
}

namespace {

// The response to (or presentation of) a notification whose request carries
// `identifier` (none: a request without one).
id notification_with(Recording::World& w, const std::optional<std::string>& identifier) {
  // Nested as the getters walk it: notification, then request, then identifier.
  id request = new_object(w, objc_getClass("UNNotificationRequest"));
  if (identifier) request->state->props["Identifier"] = object_value(new_text_object(w, "NSString", *identifier));
  id notification = new_object(w, objc_getClass("UNNotification"));
  notification->state->props["Request"] = object_value(request);
  return notification;
}

}  // namespace

// Plays the user's click on a notification. Returns how often the completion was called before the
// delegate returned, which tests can hold against exactly one; with_completion false passes a null
// block instead.
int Recording::respond(std::optional<std::string> identifier, bool with_completion) {
  static const Msg<void(id, id, msg::Done)> did_receive{
      "userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:"};
  id center = notification_center();
  id delegate = object_property(center, "Delegate");
  if (!delegate) {
    violation("no delegate on the notification center");
    return 0;
  }
  id response = new_object(*world_, objc_getClass("UNNotificationResponse"));
  response->state->props["Notification"] = object_value(notification_with(*world_, identifier));
  __block int calls = 0;
  msg::Done completion = ^{
    ++calls;
  };
  did_receive(delegate, center, response, with_completion ? completion : msg::Done{});
  return calls;
}

// Plays a notification arriving while the application is in front. The result has one entry for
// each call of the completion, so its size is the number of calls.
std::vector<NSUInteger> Recording::present(const std::string& identifier, bool with_completion) {
  static const Msg<void(id, id, msg::PresentationDone)> will_present{
      "userNotificationCenter:willPresentNotification:withCompletionHandler:"};
  id center = notification_center();
  id delegate = object_property(center, "Delegate");
  if (!delegate) {
    violation("no delegate on the notification center");
    return {};
  }
  __block std::vector<NSUInteger> options;
  msg::PresentationDone completion = ^(NSUInteger o) {
    options.push_back(o);
  };
  will_present(delegate, center, notification_with(*world_, identifier),
               with_completion ? completion : msg::PresentationDone{});
  return options;
}

const std::vector<std::string>& Recording::keychain_calls() const { return world_->keychain_calls; }
std::map<std::pair<std::string, std::string>, std::string>& Recording::keychain() { return world_->keychain; }
void Recording::fail_next_keychain_call(int status) { world_->keychain_failure = status; }

// Plays a click in the menu of a status item: finds the first item with the title and sends its
// action to its target, with the item as the sender. An item without an action or a target is
// reported, since a real click on it would do nothing.
void Recording::choose_status_menu_item(const std::string& title) {
  for (id status_item : instances("NSStatusItem")) {
    for (id item : items(object_property(status_item, "Menu"))) {
      if (text(object_property(item, "Title")) != title) continue;
      auto action = property(item, "Action");
      id target = object_property(item, "Target");
      if (!action || !action->selector || !target) {
        violation("the menu-bar item " + title + " has no action or target");
        return;
      }
      window_notification(action->selector->name.c_str())(target, item);
      return;
    }
  }
  violation("no menu-bar item titled " + title);
}

void Recording::click_into(id window) { make_key(window); }
void Recording::click_elsewhere() { resign_key(); }

// Plays the window being closed. Key state goes first, while the window still counts as visible;
// then it is hidden and windowWillClose: is sent. orderOut: works the other way round and hides
// the window before it resigns. The object itself stays until the reset.
void Recording::close(id window) {
  if (key_window_ == window) resign_key();
  window->state->props["Visible"] = bool_value(false);
  if (id delegate = object_property(window, "Delegate")) {
    id note = new_object(*world_, objc_getClass("NSNotification"));
    note->state->props["Object"] = object_value(window);
    if (find_method(delegate->isa, sel_registerName("windowWillClose:")))
      window_notification("windowWillClose:")(delegate, note);
  }
}

// For the application's main menu. Of the actions only terminate: is carried out; an item with
// another one is found and left alone.
void Recording::choose_menu_item(const std::string& title) {
  static const Msg<void(id)> terminate{"terminate:"};
  for (id item : instances("NSMenuItem")) {
    if (text(object_property(item, "Title")) != title) continue;
    auto action = property(item, "Action");
    if (action && action->selector && action->selector->name == "terminate:") terminate(app_, item);
    return;
  }
  violation("no menu item titled " + title);
}

// --- one message --------------------------------------------------------------------------------

Value Recording::send(id self, Class super_class, SEL sel, std::string_view types, const Value* args,
                      std::size_t count) {
  Message m;
  m.receiver = self;
  m.selector = sel->name;
  m.args.assign(args, args + count);
  // C strings are the caller's, gone once it returns: the record keeps copies.
  for (auto& arg : m.args) {
    if (arg.type != '*' || !arg.pointer) continue;
    // The texts are in a deque because adding to one leaves the earlier strings where they are; in
    // a vector, short strings would move and the pointers kept in older messages would dangle.
    world_->texts.emplace_back(static_cast<const char*>(arg.pointer));
    arg.pointer = world_->texts.back().c_str();
  }
  m.to_super = super_class != nullptr;
  // A message to nil is recorded and answers zero, as in Objective-C. There is no class to check
  // the types against, so the checks are left out.
  if (!self) {
    m.receiver_class = "nil";
    messages_.push_back(std::move(m));
    return nil_value(types);
  }
  const bool to_class = self->is_class;
  Class cls = to_class ? static_cast<Class>(self) : self->isa;
  m.to_class = to_class;
  m.receiver_class = cls->name;
  // Copied rather than moved: the checks below still read the class name and the selector from m.
  messages_.push_back(m);

  // Types: against the method the backend added, or against Apple's declaration.
  Class lookup = super_class ? super_class : cls;
  // The lookup starts at the superclass for a message to super. An override that calls super so
  // gets past itself, to an inherited method or the system's side. Class messages skip this step,
  // because only instance methods can be added here.
  const objc_method* added = to_class ? nullptr : find_method(lookup, sel);
  const std::string wanted = normalized_types(types);
  // A mismatch is recorded and the message still goes through, so a single run of a test can show
  // several of them.
  if (added) {
    if (normalized_types(added->types) != wanted)
      violation(m.receiver_class + " " + m.selector + ": sent as " + wanted + ", added as " + added->types);
  } else if (const Declared* d = declared_for(lookup, to_class, sel->name)) {
    if (normalized_types(d->types) != wanted)
      violation(m.receiver_class + " " + m.selector + ": sent as " + wanted + ", declared " +
                normalized_types(d->types));
  } else {
    violation(m.receiver_class + " " + m.selector + ": not declared for this receiver");
  }

  if (added) {
    if (!added->invoker) {
      violation(m.receiver_class + " " + m.selector + ": added without its C++ type");
      return nil_value(types);
    }
    // Runs the application's own code with the caller's original arguments, not with the copies
    // made for the record. It may send further messages, which are recorded after this one.
    return added->invoker(added->imp, self, sel, args);
  }

  // The system's side.
  World& w = *world_;
  const std::string& s = m.selector;
  // The text of an object argument, empty when the argument is nil or absent.
  auto arg_text = [&](std::size_t i) { return i < count && args[i].object ? args[i].object->state->text : ""; };
  // A function and not a reference taken here: class objects have no state, so it may only be
  // followed once the receiver is known to be an instance.
  auto props = [&]() -> std::map<std::string, Value>& { return self->state->props; };

  if (to_class) {
    // Uses the receiving class, so a subclass the application defined gets its own isa and room
    // for its instance variables.
    if (s == "alloc" || s == "new" || s == "dictionary") return object_value(new_object(w, cls));
    // Made by the first class asked and then kept: if an application subclass asks first, the
    // shared application is of that subclass, whoever asks later.
    if (s == "sharedApplication") return object_value(app_ ? app_ : (app_ = new_object(w, cls)));
    if (s == "stringWithUTF8String:")
      return object_value(args[0].pointer ? new_text_object(w, "NSString", static_cast<const char*>(args[0].pointer))
                                          : nullptr);
    // The text is a JSON literal, so numbers made here and numbers parsed from JSON look alike.
    if (s == "numberWithBool:") return object_value(new_text_object(w, "NSNumber", args[0].boolean ? "true" : "false"));
    if (s == "dataWithBytes:length:")
      return object_value(new_text_object(
          w, "NSData", std::string(static_cast<const char*>(args[0].pointer), args[1].unsigned_integer)));
    if (s == "dataWithJSONObject:options:error:") {
      id o = args[0].object;
      // The object's text has to be valid JSON already. One made by dictionary and filled key by
      // key has an empty text and gives nil.
      if (!o || json::parse(o->state->text, nullptr, false).is_discarded()) return object_value(nullptr);
      return object_value(new_text_object(w, "NSData", o->state->text));
    }
    if (s == "JSONObjectWithData:options:error:") return object_value(json_object(w, arg_text(0)));
    // No URL is refused here: the text is kept as it is.
    if (s == "URLWithString:") return object_value(new_text_object(w, "NSURL", arg_text(0)));
    if (s == "requestWithURL:") {
      id r = new_object(w, cls);
      r->state->props["URL"] = args[0];
      return object_value(r);
    }
    if (s == "errorWithDomain:code:userInfo:") {
      id e = new_object(w, cls);
      e->state->props["Domain"] = args[0];
      e->state->props["Code"] = args[1];
      return object_value(e);
    }
    if (s == "separatorItem") {
      id item = new_object(w, cls);
      item->state->props["Separator"] = bool_value(true);
      return object_value(item);
    }
    if (s == "otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:")
      return object_value(new_object(w, cls));
    if (s == "requestWithIdentifier:content:trigger:") {
      id r = new_object(w, cls);
      r->state->props["Identifier"] = args[0];
      r->state->props["Content"] = args[1];
      r->state->props["Trigger"] = args[2];
      return object_value(r);
    }
    if (s == "clearColor" || s == "defaultDataStore" || s == "pageWorld" || s == "currentNotificationCenter" ||
        s == "systemStatusBar" || s == "defaultSound" || s == "mainBundle")
      return object_value(singleton(w, cls->name.c_str()));
    return nil_value(types);
  }

  // Initializers without arguments and the reference-counting messages hand back the receiver
  // itself.
  if (s == "init" || s == "retain" || s == "autorelease") return object_value(self);
  // Nothing is freed: a released object keeps its state, so tests can still look at it until the
  // reset.
  if (s == "release" || s == "dealloc" || s == "drain" || s == "postEvent:atStart:") return nil_value(types);
  // Reads the first plane while the caller's array still exists, then falls through to the general
  // initializer below, which stores the arguments.
  if (s.starts_with("initWithBitmapDataPlanes:")) {
    // AppKit keeps the plane pointers, not the array that held them.
    Value plane;
    plane.type = '*';
    plane.pointer = *static_cast<unsigned char* const*>(args[0].pointer);
    props()["Plane"] = plane;
  }
  // Turns any other initializer into properties: initWithContentRect:styleMask: stores ContentRect
  // and StyleMask. The first keyword loses its "initWith"; the following ones only get a capital
  // letter.
  if (s.starts_with("init")) {
    auto names = keywords(s);
    for (std::size_t i = 0; i < names.size() && i < count; ++i)
      props()[i == 0 ? names[0].substr(std::strlen("initWith")) : capitalized(names[i])] = args[i];
    return object_value(self);
  }
  if (s == "UTF8String") {
    Value v;
    v.type = '*';
    // Points into the object's own text, so it is valid until that text changes or the world is
    // reset.
    v.pointer = self->state->text.c_str();
    return v;
  }
  if (s == "bytes") {
    Value v;
    v.type = '^';
    v.pointer = self->state->text.data();
    return v;
  }
  if (s == "length") {
    Value v;
    v.type = 'Q';
    v.unsigned_integer = self->state->text.size();
    return v;
  }
  if (s == "absoluteString") return object_value(new_text_object(w, "NSString", self->state->text));
  if (s == "respondsToSelector:") {
    // Counts both the methods the application added and those the table declares for the class and
    // its protocols.
    return bool_value(find_method(cls, args[0].selector) || declared_for(cls, false, args[0].selector->name));
  }
  if (s == "statusItemWithLength:") {
    id item = new_object(w, objc_getClass("NSStatusItem"));
    item->state->props["Length"] = args[0];
    // Stored as a property, so that the getter button finds it through the general rule at the
    // end.
    item->state->props["Button"] = object_value(new_object(w, objc_getClass("NSStatusBarButton")));
    return object_value(item);
  }
  // The setters with a key have to come before the general setX: rule, which would store the value
  // under "Object" and the key as a second property.
  if (s == "setObject:forKey:") {
    props()[arg_text(1)] = args[0];
    return nil_value(types);
  }
  if (s == "setValue:forKey:") {
    props()[arg_text(1)] = args[0];
    return nil_value(types);
  }
  if (s == "setURLSchemeHandler:forURLScheme:") {
    props()["URLSchemeHandler:" + arg_text(1)] = args[0];
    return nil_value(types);
  }
  // Created when first asked for and kept, so that the handlers and scripts the application adds
  // end up on the object post_page_message() looks at. The getter rule at the end returns it.
  if (s == "userContentController" && !props().count("UserContentController"))
    props()["UserContentController"] = object_value(new_object(w, objc_getClass("WKUserContentController")));
  if (s == "addItem:" || s == "addUserScript:" || s == "addTrackingArea:" || s == "addRepresentation:") {
    self->state->items.push_back(args[0].object);
    return nil_value(types);
  }
  if (s == "insertItem:atIndex:") {
    auto& items = self->state->items;
    // An index equal to the count appends: a menu with two items takes 0, 1 and 2. Anything else
    // is reported and ignored.
    if (args[1].integer < 0 || static_cast<std::size_t>(args[1].integer) > items.size()) {
      violation("insertItem:atIndex: " + std::to_string(args[1].integer) + " outside the menu's " +
                std::to_string(items.size()) + " items");
      return nil_value(types);
    }
    items.insert(items.begin() + args[1].integer, args[0].object);
    return nil_value(types);
  }
  if (s == "removeItem:") {
    auto& items = self->state->items;
    auto it = std::find(items.begin(), items.end(), args[0].object);
    if (it == items.end())
      violation("removeItem: of an item the menu does not hold");
    else
      items.erase(it);
    return nil_value(types);
  }
  if (s == "addScriptMessageHandlerWithReply:contentWorld:name:") {
    // A second handler under the same name replaces the first.
    self->state->handlers[arg_text(2)] = args[0].object;
    return nil_value(types);
  }
  if (s == "removeAllScriptMessageHandlers") {
    self->state->handlers.clear();
    return nil_value(types);
  }
  // The notification center keeps its completions, as the framework does,
  // until the test answers them.
  if (s == "requestAuthorizationWithOptions:completionHandler:") {
    props()["AuthorizationOptions"] = args[0];
    // Copied because the caller's block may live on its stack and the answer comes after it has
    // returned. answer_authorization(), or else the World's destructor, releases the copy.
    w.authorizations.push_back(Block_copy((msg::AuthorizationDone)args[1].pointer));
    return nil_value(types);
  }
  if (s == "addNotificationRequest:withCompletionHandler:") {
    self->state->items.push_back(args[0].object);
    auto done = (msg::ErrorDone)args[1].pointer;
    w.deliveries.push_back(done ? Block_copy(done) : msg::ErrorDone{});
    return nil_value(types);
  }
  if (s == "evaluateJavaScript:completionHandler:") {
    // The script is only recorded, in order; no page runs it and the completion isn't called.
    self->state->scripts.push_back(arg_text(0));
    return nil_value(types);
  }
  if (s == "loadRequest:") {
    props()["Request"] = args[0];
    // What the view shows from now on.
    if (args[0].object) props()["URL"] = args[0].object->state->props["URL"];
    return object_value(new_object(w, objc_getClass("NSObject")));
  }
  // Blocks until the loop ends, as the real run does, so the test has to queue its steps
  // beforehand or have them queued during launch.
  if (s == "run") {
    run_loop();
    return nil_value(types);
  }
  if (s == "stop:") {
    stopped_ = true;
    return nil_value(types);
  }
  if (s == "terminate:") {
    // The delegate decides. Any answer but "now" leaves the loop running; without a delegate the
    // application ends at once.
    id delegate = object_property(self, "Delegate");
    constexpr NSUInteger kTerminateNow = 1;
    if (!delegate || should_terminate()(delegate, self) == kTerminateNow) {
      terminated_ = true;
      stopped_ = true;
    }
    return nil_value(types);
  }
  if (is_kind_of(cls, "NSWindow")) {
    if (s == "makeKeyAndOrderFront:") {
      // Visible before it becomes key, so that a delegate told of the key state already finds the
      // window on screen.
      props()["Visible"] = bool_value(true);
      make_key(self);
      return nil_value(types);
    }
    if (s == "orderFrontRegardless") {
      props()["Visible"] = bool_value(true);
      return nil_value(types);
    }
    if (s == "makeKeyWindow") {
      make_key(self);
      return nil_value(types);
    }
    if (s == "orderOut:") {
      // Hidden first, so the delegate's windowDidResignKey: already sees the window as not
      // visible.
      props()["Visible"] = bool_value(false);
      if (key_window_ == self) resign_key();
      return nil_value(types);
    }
    if (s == "isVisible") return bool_value(visible(self));
    if (s == "isKeyWindow") return bool_value(key_window_ == self);
    if (s == "center") {
      props()["Centered"] = bool_value(true);
      return nil_value(types);
    }
    if (s == "canBecomeKeyWindow") {
      auto mask = property(self, "StyleMask");
      // Tests the lowest bit of the style mask: 129 gives YES, 128 gives NO, and so does a window
      // that has no mask. A panel class that overrides the method gets here only through super.
      return bool_value(mask && (mask->unsigned_integer & 1u));  // titled windows
    }
    if (s == "makeFirstResponder:") {
      props()["FirstResponder"] = args[0];
      return bool_value(true);
    }
    if (s == "frame") {
      // Answers the rect the window was initialized with.
      Value v = property(self, "ContentRect").value_or(Value{});
      v.type = '{';
      return v;
    }
  }
  if (s == "bounds") {
    Value v = property(self, "Frame").value_or(Value{});
    v.type = '{';
    // A view's bounds start at its own origin: a frame of {{10, 20}, {300, 200}} gives {{0, 0},
    // {300, 200}}.
    v.rect.origin = {};
    return v;
  }
  // Foundation's URL task protocol: what the page's request got.
  if (s == "didReceiveResponse:") {
    props()["Response"] = args[0];
    return nil_value(types);
  }
  if (s == "didReceiveData:") {
    // Appended, since a handler may send the body in several pieces.
    self->state->text += arg_text(0);
    return nil_value(types);
  }
  if (s == "didFinish") {
    props()["Finished"] = bool_value(true);
    return nil_value(types);
  }
  if (s == "didFailWithError:") {
    props()["Error"] = args[0];
    return nil_value(types);
  }
  if (s == "bundleIdentifier")
    return object_value(w.bundle_identifier ? new_text_object(w, "NSString", *w.bundle_identifier) : nullptr);
  // Plain properties: setX: keeps the value, X gives it back.
  if (s.starts_with("set") && s.back() == ':' && count >= 1) {
    auto names = keywords(s);
    // Cuts off "set": setFrame:display: stores Frame and, in the loop below, Display. These are
    // the keys an initializer uses too, so a later setter overwrites the initial value.
    props()[names[0].substr(3)] = args[0];
    for (std::size_t i = 1; i < names.size() && i < count; ++i) props()[capitalized(names[i])] = args[i];
    return nil_value(types);
  }
  // The getter of whatever was stored: title looks for "Title". A declared message that matches
  // nothing is recorded and answers zero.
  if (auto it = props().find(capitalized(s)); it != props().end()) return it->second;
  return nil_value(types);
}

}  // namespace vl::objc::testing

// --- the C interface ---------------------------------------------------------------------------------

namespace vl::objc::detail {

Value recorded_send(id self, Class super_class, SEL sel, std::string_view types, const Value* args, std::size_t count) {
  return Recording::get().send(self, super_class, sel, types, args, count);
}

void note_invoker(Class cls, SEL sel, Invoker invoker) { Recording::get().note_invoker(cls, sel, invoker); }

// Collects selectors noted before the first reset, which are those of global constants. Ones made
// later, such as statics inside functions, would depend on the tests run and are left out.
void note_selector(const char* name, std::string_view types) {
  if (!vl::objc::testing::g_started) vl::objc::testing::declared_before_main().emplace_back(name, types);
}

void recorded_main_async(void* context, void (*work)(void*)) { Recording::get().main_async(context, work); }

}  // namespace vl::objc::detail

extern "C" {

Class objc_getClass(const char* name) {
  auto& w = Recording::get().world();
  if (w.removed_classes.count(name)) return nullptr;
  return vl::objc::testing::find_class(w, name);
}

Protocol* objc_getProtocol(const char* name) {
  auto& w = Recording::get().world();
  if (w.removed_protocols.count(name)) return nullptr;
  auto it = w.protocols.find(name);
  return it == w.protocols.end() ? nullptr : it->second;
}

// Returns the same pointer for the same name for the life of the process, which is what lets
// method tables use selectors as keys.
SEL sel_registerName(const char* str) {
  auto& table = vl::objc::testing::selectors();
  auto it = table.find(str);
  if (it == table.end()) it = table.emplace(str, std::make_unique<objc_selector>(objc_selector{str})).first;
  return it->second.get();
}

const char* sel_getName(SEL sel) { return sel->name.c_str(); }

// Also fails for a name that is taken, even by a class not registered yet. The new class can be
// used through the pointer at once, but isn't found by name until it is registered.
Class objc_allocateClassPair(Class superclass, const char* name, size_t) {
  auto& w = Recording::get().world();
  if (w.refused_pairs.count(name)) return nullptr;
  for (auto& c : w.classes)
    if (c->name == name) return nullptr;
  auto cls = std::make_unique<objc_class>();
  cls->is_class = true;
  cls->name = name;
  cls->super = superclass;
  cls->instance_size = superclass ? superclass->instance_size : sizeof(objc_object);
  w.classes.push_back(std::move(cls));
  return w.classes.back().get();
}

void objc_registerClassPair(Class cls) {
  if (cls->registered) Recording::get().violation(cls->name + " registered twice");
  cls->registered = true;
}

// Adds a method, or an override of an inherited one; only a second method for the same selector in
// the same class is refused. Protocols must be added to the class before their methods, since the
// declared types are looked up through the protocols it has at this moment.
BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types) {
  auto& rt = Recording::get();
  if (cls->methods.count(name)) return false;
  auto& pending = rt.world().pending_invokers;
  auto it = pending.find({cls, name});
  vl::objc::detail::Invoker invoker = it == pending.end() ? nullptr : it->second;
  if (it != pending.end()) pending.erase(it);
  // What the method must be: Apple's declaration for a method the class
  // inherits or a protocol it adopts asks for, or the table's own entry.
  using vl::objc::testing::normalized_types;
  if (const auto* d = vl::objc::testing::declared_for(cls, false, name->name)) {
    if (normalized_types(d->types) != normalized_types(types))
      rt.violation(cls->name + " " + name->name + ": added as " + types + ", declared " + std::string(d->types));
  } else {
    rt.violation(cls->name + " " + name->name + ": added, but declared nowhere");
  }
  // Added even after a violation, so that the test goes on and can show what follows from it.
  cls->methods[name] = objc_method{name, imp, types, invoker};
  return true;
}

BOOL class_addProtocol(Class cls, Protocol* protocol) {
  cls->protocols.push_back(protocol);
  return true;
}

// Only before registration, because objects made with the old size would have no room for the new
// variable.
BOOL class_addIvar(Class cls, const char* name, size_t size, uint8_t alignment, const char* types) {
  if (cls->registered || cls->ivars.count(name)) return false;
  // The alignment is given as a power of two, so 3 means 8 bytes. After a 24-byte header, a
  // one-byte variable sits at 24 and makes the size 25; a pointer added next is rounded up to
  // offset 32 and makes it 40.
  std::size_t align = std::size_t{1} << alignment;
  std::size_t offset = (cls->instance_size + align - 1) / align * align;
  cls->ivars[name] = objc_ivar{name, types, static_cast<ptrdiff_t>(offset)};
  cls->instance_size = offset + size;
  return true;
}

// Looks through the superclasses too, as instances carry their variables at the same offsets. A
// name that isn't found is reported, because it points to a misspelling.
Ivar class_getInstanceVariable(Class cls, const char* name) {
  for (Class c = cls; c; c = c->super) {
    auto it = c->ivars.find(name);
    if (it != c->ivars.end()) return &it->second;
  }
  Recording::get().violation(std::string("no instance variable ") + name + " in " + (cls ? cls->name : "nil"));
  return nullptr;
}

ptrdiff_t ivar_getOffset(Ivar v) { return v ? v->offset : 0; }

const char* class_getName(Class cls) { return cls ? cls->name.c_str() : "nil"; }

Class object_getClass(id obj) { return obj ? obj->isa : nullptr; }

Class object_setClass(id obj, Class cls) {
  if (!obj) return nullptr;
  Class old = obj->isa;
  // The object's memory was allocated for its old class and can't grow, so instance variables of a
  // larger class would lie past its end.
  if (cls->instance_size > old->instance_size)
    Recording::get().violation("object_setClass to " + cls->name + ", larger than " + old->name);
  obj->isa = cls;
  return old;
}

// Sees only methods added at run time; for a method of the system's classes the answer is null.
Method class_getInstanceMethod(Class cls, SEL name) {
  return const_cast<objc_method*>(vl::objc::testing::find_method(cls, name));
}

// Class methods can't be added here, so there are none to find.
Method class_getClassMethod(Class, SEL) { return nullptr; }

const char* method_getTypeEncoding(Method m) { return m ? m->types.c_str() : nullptr; }

struct objc_method_description protocol_getMethodDescription(Protocol*, SEL, BOOL, BOOL) {
  return {nullptr, nullptr};
}

// Aborts instead of forwarding: a direct call carries no types to check and would be missing from
// the record.
void objc_msgSend(void) {
  std::fprintf(stderr, "objc_msgSend called directly: messages go through Msg<...>\n");
  std::abort();
}

void objc_msgSendSuper(void) {
  std::fprintf(stderr, "objc_msgSendSuper called directly: messages go through Msg<...>\n");
  std::abort();
}

}  // extern "C"

// --- the Security framework's keychain items -------------------------------------------------------

namespace {

// The framework's constant keys and values: strings that outlive every reset.
struct Constant {
  // Built by hand around its own state instead of through new_object(), so that no World owns it.
  // Its isa stays null: it can serve as a key or value, but can't be sent a message, because
  // send() reads the receiver's class.
  explicit Constant(const char* name) {
    state.text = name;
    object.state = &state;
  }
  objc_object object;
  ObjectState state;
};
Constant sec_class{"kSecClass"}, sec_generic_password{"kSecClassGenericPassword"}, sec_service{"kSecAttrService"},
    sec_account{"kSecAttrAccount"}, sec_value_data{"kSecValueData"}, sec_return_data{"kSecReturnData"},
    sec_match_limit{"kSecMatchLimit"}, sec_match_limit_one{"kSecMatchLimitOne"}, cf_true{"kCFBooleanTrue"};

// A dictionary reference is an object of this runtime under another type, as with the real
// toll-free bridging.
id dictionary_of(CFDictionaryRef d) { return reinterpret_cast<id>(const_cast<__CFDictionary*>(d)); }

// Works because setObject:forKey: stores under the key's text and each constant's text is its own
// name. A missing or nil entry reads as empty.
std::string entry(CFDictionaryRef d, const char* key) {
  auto it = dictionary_of(d)->state->props.find(key);
  return it == dictionary_of(d)->state->props.end() || !it->second.object ? "" : it->second.object->state->text;
}

// "{key=value, ...}", keys sorted.
std::string described(CFDictionaryRef d) {
  std::string out = "{";
  for (const auto& [k, v] : dictionary_of(d)->state->props) {
    if (out.size() > 1) out += ", ";
    out += k + "=" + (v.object ? v.object->state->text : "nil");
  }
  return out + "}";
}

// Records the call; the status scripted for it, if any.
std::optional<OSStatus> keychain_call(std::string call) {
  auto& w = Recording::get().world();
  // Recorded before the scripted status is looked at, so a call that is made to fail appears in
  // the list too.
  w.keychain_calls.push_back(std::move(call));
  return std::exchange(w.keychain_failure, std::nullopt);
}

// Items are told apart by service and account alone. Another class of item is reported, since the
// map holds generic passwords only.
std::pair<std::string, std::string> item_key(CFDictionaryRef query) {
  if (entry(query, "kSecClass") != "kSecClassGenericPassword")
    Recording::get().violation("a keychain query without kSecClass = kSecClassGenericPassword");
  return {entry(query, "kSecAttrService"), entry(query, "kSecAttrAccount")};
}

}  // namespace

extern "C" {

const CFStringRef kSecClass = reinterpret_cast<CFStringRef>(&sec_class.object);
const CFStringRef kSecClassGenericPassword = reinterpret_cast<CFStringRef>(&sec_generic_password.object);
const CFStringRef kSecAttrService = reinterpret_cast<CFStringRef>(&sec_service.object);
const CFStringRef kSecAttrAccount = reinterpret_cast<CFStringRef>(&sec_account.object);
const CFStringRef kSecValueData = reinterpret_cast<CFStringRef>(&sec_value_data.object);
const CFStringRef kSecReturnData = reinterpret_cast<CFStringRef>(&sec_return_data.object);
const CFStringRef kSecMatchLimit = reinterpret_cast<CFStringRef>(&sec_match_limit.object);
const CFStringRef kSecMatchLimitOne = reinterpret_cast<CFStringRef>(&sec_match_limit_one.object);
const CFBooleanRef kCFBooleanTrue = reinterpret_cast<CFBooleanRef>(&cf_true.object);

OSStatus SecItemCopyMatching(CFDictionaryRef query, CFTypeRef* result) {
  *result = nullptr;
  // The scripted status comes first, so the call can fail whether or not the item exists.
  if (auto failure = keychain_call("SecItemCopyMatching " + described(query))) return *failure;
  auto& items = Recording::get().keychain();
  auto it = items.find(item_key(query));
  if (it == items.end()) return errSecItemNotFound;
  *result = vl::objc::testing::new_text_object(Recording::get().world(), "NSData", it->second);
  return errSecSuccess;
}

OSStatus SecItemAdd(CFDictionaryRef attributes, CFTypeRef* result) {
  if (result) *result = nullptr;
  if (auto failure = keychain_call("SecItemAdd " + described(attributes))) return *failure;
  // emplace() leaves an existing item as it was, so adding twice reports a duplicate and keeps the
  // first secret.
  auto [it, added] = Recording::get().keychain().emplace(item_key(attributes), entry(attributes, "kSecValueData"));
  return added ? errSecSuccess : errSecDuplicateItem;
}

OSStatus SecItemUpdate(CFDictionaryRef query, CFDictionaryRef changes) {
  if (auto failure = keychain_call("SecItemUpdate " + described(query) + " " + described(changes))) return *failure;
  auto& items = Recording::get().keychain();
  auto it = items.find(item_key(query));
  // An update doesn't create the item; the caller has to add it instead.
  if (it == items.end()) return errSecItemNotFound;
  it->second = entry(changes, "kSecValueData");
  return errSecSuccess;
}

OSStatus SecItemDelete(CFDictionaryRef query) {
  if (auto failure = keychain_call("SecItemDelete " + described(query))) return *failure;
  return Recording::get().keychain().erase(item_key(query)) ? errSecSuccess : errSecItemNotFound;
}

// The messages of the statuses the tests use; others have none.
CFStringRef SecCopyErrorMessageString(OSStatus status, void*) {
  const char* text = status == -25308   ? "User interaction is not allowed."
                     : status == -25300 ? "The specified item could not be found in the keychain."
                                        : nullptr;
  if (!text) return nullptr;
  return reinterpret_cast<CFStringRef>(vl::objc::testing::new_text_object(Recording::get().world(), "NSString", text));
}

// Frees nothing, as the World owns the objects. Only a null argument is reported, which crashes
// with the real framework.
void CFRelease(CFTypeRef cf) {
  if (!cf) Recording::get().violation("CFRelease(NULL)");
}

}  // extern "C"

// --- Carbon hot keys -----------------------------------------------------------------------------------

namespace {

// Process-wide, like the event manager: the handler installed stays across resets.
struct CarbonState {
  EventHandlerUPP handler = nullptr;
  // Counts over the whole process, not per test, as the handler does.
  int installs = 0;
  struct HotKey {
    UInt32 key, modifiers;
    EventHotKeyID id;
  };
  std::map<int, HotKey> registered;  // by the ref's number
  // Not set back at a reset, so a reference kept from an earlier test can't match a new hot key.
  // Starting at 1 keeps a valid reference from being null.
  int next_ref = 1;
  std::vector<std::string> calls;
  std::optional<OSStatus> refuse_next;
};
CarbonState& carbon() {
  static CarbonState state;
  return state;
}

// What the handler reads from an event.
struct HotKeyEvent {
  EventHotKeyID id;
  UInt32 kind;
};

// Only its address matters, as something to compare targets with.
char application_target;  // the one application event target

// Reads the code from its highest byte down: 0x41424344 gives "ABCD".
std::string four_chars(OSType t) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((t >> shift) & 0xFF);
  return out;
}

std::string hot_key_id_text(const EventHotKeyID& id) {
  return "{" + four_chars(id.signature) + " " + std::to_string(id.id) + "}";
}

}  // namespace

// Clears what belongs to one test. The handler and its count stay, because the application may
// install its handler once per process and rely on it afterwards.
void forget_hot_keys() {
  carbon().registered.clear();
  carbon().calls.clear();
  carbon().refuse_next.reset();
}

namespace vl::objc::testing {

std::vector<std::string> Recording::carbon_calls() const { return carbon().calls; }
int Recording::event_handlers_installed() const { return carbon().installs; }
std::size_t Recording::registered_hot_keys() const { return carbon().registered.size(); }
void Recording::refuse_next_hot_key(int status) { carbon().refuse_next = status; }

// Plays the key being pressed and, if asked, let go. False without a violation means that no hot
// key has this key with exactly these modifiers; the system would pass the keystroke on.
bool Recording::press_hot_key(unsigned key, unsigned modifiers, bool release) {
  auto& c = carbon();
  for (const auto& [ref, k] : c.registered) {
    if (k.key != key || k.modifiers != modifiers) continue;
    if (!c.handler) {
      violation("a hot key pressed with no event handler installed");
      return false;
    }
    HotKeyEvent pressed{k.id, kEventHotKeyPressed};
    c.handler(nullptr, reinterpret_cast<EventRef>(&pressed), nullptr);
    if (release) {
      HotKeyEvent released{k.id, kEventHotKeyReleased};
      c.handler(nullptr, reinterpret_cast<EventRef>(&released), nullptr);
    }
    return true;
  }
  return false;
}

}  // namespace vl::objc::testing

extern "C" {

EventTargetRef GetApplicationEventTarget(void) { return reinterpret_cast<EventTargetRef>(&application_target); }

// Keeps one handler, the latest. The event kinds are only recorded, as "keyb 5, keyb 6" for
// example, and don't filter what press_hot_key() sends.
OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, ItemCount count, const EventTypeSpec* list,
                             void*, EventHandlerRef* out) {
  auto& c = carbon();
  if (target != GetApplicationEventTarget()) Recording::get().violation("an event handler on another target");
  std::string kinds;
  for (ItemCount i = 0; i < count; ++i)
    kinds += (i ? ", " : "") + four_chars(list[i].eventClass) + " " + std::to_string(list[i].eventKind);
  c.calls.push_back("InstallEventHandler " + std::to_string(count) + " {" + kinds + "}");
  c.handler = handler;
  ++c.installs;
  // No reference is handed out, as there is no call here to remove a handler with.
  if (out) *out = nullptr;
  return noErr;
}

OSStatus RegisterEventHotKey(UInt32 key, UInt32 modifiers, EventHotKeyID id, EventTargetRef target, OptionBits options,
                             EventHotKeyRef* out) {
  auto& c = carbon();
  // Recorded before it can be refused, so failed attempts are listed as well.
  c.calls.push_back("RegisterEventHotKey " + std::to_string(key) + " " + std::to_string(modifiers) + " " +
                    hot_key_id_text(id) + " " + std::to_string(options));
  if (target != GetApplicationEventTarget()) Recording::get().violation("a hot key on another target");
  *out = nullptr;
  // A scripted refusal applies to one registration and is then gone.
  if (auto refused = std::exchange(c.refuse_next, std::nullopt)) return *refused;
  for (const auto& [ref, k] : c.registered)
    if (k.key == key && k.modifiers == modifiers) return -9878;  // eventHotKeyExistsErr
  // The number itself becomes the reference; UnregisterEventHotKey() turns it back into the key of
  // the map.
  int ref = c.next_ref++;
  c.registered[ref] = {key, modifiers, id};
  *out = reinterpret_cast<EventHotKeyRef>(static_cast<std::intptr_t>(ref));
  return noErr;
}

OSStatus UnregisterEventHotKey(EventHotKeyRef ref) {
  auto& c = carbon();
  // A null reference becomes 0, which is no hot key's number, and so is reported like any other
  // unknown one.
  auto it = c.registered.find(static_cast<int>(reinterpret_cast<std::intptr_t>(ref)));
  if (it == c.registered.end()) {
    Recording::get().violation("UnregisterEventHotKey of a hot key not registered");
    return -50;  // paramErr
  }
  c.calls.push_back("UnregisterEventHotKey " + hot_key_id_text(it->second.id));
  c.registered.erase(it);
  return noErr;
}

OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType type, EventParamType* actual,
                           ByteCount size, ByteCount* actual_size, void* data) {
  // The events carry one parameter, the hot key's id. The size must match exactly, since that many
  // bytes are copied to the caller's buffer.
  if (name != kEventParamDirectObject || type != typeEventHotKeyID || size != sizeof(EventHotKeyID)) {
    Recording::get().violation("GetEventParameter asked for something a hot-key event does not carry");
    return -9870;  // eventParameterNotFoundErr
  }
  if (actual) *actual = typeEventHotKeyID;
  if (actual_size) *actual_size = sizeof(EventHotKeyID);
  std::memcpy(data, &reinterpret_cast<HotKeyEvent*>(event)->id, sizeof(EventHotKeyID));
  return noErr;
}

UInt32 GetEventKind(EventRef event) { return reinterpret_cast<HotKeyEvent*>(event)->kind; }

}  // extern "C"
