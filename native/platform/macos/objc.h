// The one seam between the macOS backend and the system: typed Objective-C
// messages, run-time classes, blocks and the few C functions of the other
// frameworks the backend calls.
//
//   inline const Msg<void(NSUInteger)> setStyleMask{"setStyleMask:"};
//   setStyleMask(panel, 128);               // 128 is an NSUInteger here, at compile time
//   Class cls = declare_class("QuickAddPanelDelegate", objc_getClass("NSObject"));
//   add_method<&did_become_key>(cls, "windowDidBecomeKey:");
//
// Every selector is declared once with the argument and return types Apple
// declares for it; a call converts its arguments to those types, and a type
// without an Objective-C encoding does not compile. On Apple the message goes
// through objc_msgSend cast to the message's exact function type. Elsewhere
// (the tests) a recording runtime links in its place (testing/recording.h):
// it receives the same message with its type encoding and checks it against
// the types Apple declares.
//
// Target: arm64, where BOOL is bool and no message needs objc_msgSend_stret.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#if defined(__APPLE__)
#include <Block.h>
#include <dispatch/dispatch.h>
#include <objc/message.h>
#include <objc/runtime.h>
static_assert(std::is_same_v<BOOL, bool>, "the macOS backend targets arm64, where BOOL is bool");
#else
#include <Block.h>  // libBlocksRuntime: real blocks, real Block_copy / Block_release
// The Objective-C runtime's C interface, declared as Apple declares it
// (objc/runtime.h, objc/message.h with OBJC_OLD_DISPATCH_PROTOTYPES=0, arm64).
// The recording runtime defines these functions.
extern "C" {
typedef struct objc_class* Class;
typedef struct objc_object* id;
typedef struct objc_selector* SEL;
typedef struct objc_ivar* Ivar;
typedef struct objc_method* Method;
typedef struct objc_object Protocol;
typedef void (*IMP)(void);
typedef bool BOOL;
struct objc_super {
  id receiver;
  Class super_class;
};
struct objc_method_description {
  SEL name;
  char* types;
};
Class objc_getClass(const char* name);
Protocol* objc_getProtocol(const char* name);
SEL sel_registerName(const char* str);
const char* sel_getName(SEL sel);
Class objc_allocateClassPair(Class superclass, const char* name, size_t extraBytes);
void objc_registerClassPair(Class cls);
BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types);
BOOL class_addProtocol(Class cls, Protocol* protocol);
BOOL class_addIvar(Class cls, const char* name, size_t size, uint8_t alignment, const char* types);
Ivar class_getInstanceVariable(Class cls, const char* name);
ptrdiff_t ivar_getOffset(Ivar v);
const char* class_getName(Class cls);
Class object_getClass(id obj);
Class object_setClass(id obj, Class cls);
Method class_getInstanceMethod(Class cls, SEL name);
Method class_getClassMethod(Class cls, SEL name);
const char* method_getTypeEncoding(Method m);
struct objc_method_description protocol_getMethodDescription(Protocol* proto, SEL aSel, BOOL isRequiredMethod,
                                                             BOOL isInstanceMethod);
void objc_msgSend(void);
void objc_msgSendSuper(void);
}
#endif

namespace vl::objc {

// Foundation and CoreGraphics scalar types (arm64).
using NSInteger = long;
using NSUInteger = unsigned long;
using CGFloat = double;
struct CGPoint {
  CGFloat x = 0, y = 0;
};
struct CGSize {
  CGFloat width = 0, height = 0;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
};

inline constexpr BOOL YES = true;
inline constexpr BOOL NO = false;

inline id as_id(Class cls) { return reinterpret_cast<id>(cls); }

// --- type encodings --------------------------------------------------------------
// Enc<T>::value is T's Objective-C type encoding. There is deliberately no
// primary definition: a type without an encoding is a compile error.
template <class T>
struct Enc;
#define VL_OBJC_ENCODING(TYPE, TEXT)                \
  template <>                                       \
  struct Enc<TYPE> {                                \
    static constexpr std::string_view value = TEXT; \
  }
VL_OBJC_ENCODING(void, "v");
VL_OBJC_ENCODING(id, "@");
VL_OBJC_ENCODING(Class, "#");
VL_OBJC_ENCODING(SEL, ":");
VL_OBJC_ENCODING(bool, "B");
VL_OBJC_ENCODING(short, "s");
VL_OBJC_ENCODING(unsigned short, "S");
VL_OBJC_ENCODING(int, "i");
VL_OBJC_ENCODING(unsigned int, "I");
VL_OBJC_ENCODING(long, "q");
VL_OBJC_ENCODING(unsigned long, "Q");
VL_OBJC_ENCODING(long long, "q");
VL_OBJC_ENCODING(unsigned long long, "Q");
VL_OBJC_ENCODING(double, "d");
VL_OBJC_ENCODING(const char*, "r*");
VL_OBJC_ENCODING(const void*, "r^v");
VL_OBJC_ENCODING(void*, "^v");
VL_OBJC_ENCODING(id*, "^@");
VL_OBJC_ENCODING(unsigned char**, "^*");
VL_OBJC_ENCODING(CGPoint, "{CGPoint=dd}");
VL_OBJC_ENCODING(CGSize, "{CGSize=dd}");
VL_OBJC_ENCODING(CGRect, "{CGRect={CGPoint=dd}{CGSize=dd}}");
#undef VL_OBJC_ENCODING
template <class R, class... A>
struct Enc<R (^)(A...)> {
  static constexpr std::string_view value = "@?";
};

template <class T>
inline constexpr bool is_block_v = false;
template <class R, class... A>
inline constexpr bool is_block_v<R (^)(A...)> = true;

// A method's full encoding: return type, self, _cmd, arguments ("v@:Q").
template <class R, class... A>
struct Signature {
  static constexpr auto make() {
    constexpr std::size_t n = Enc<R>::value.size() + 2 + (std::size_t{0} + ... + Enc<A>::value.size());
    std::array<char, n + 1> out{};
    std::size_t i = 0;
    auto put = [&](std::string_view s) {
      for (char c : s) out[i++] = c;
    };
    put(Enc<R>::value);
    put("@:");
    (put(Enc<A>::value), ...);
    return out;
  }
  static constexpr auto storage = make();
  static constexpr std::string_view value{storage.data(), storage.size() - 1};
};

#if !defined(__APPLE__)
// --- what the recording runtime receives -----------------------------------------
// One argument or result, tagged with the first letter of its encoding.
struct Value {
  char type = 'v';
  union {
    id object;
    Class cls;
    SEL selector;
    long long integer;
    unsigned long long unsigned_integer;
    double real;
    bool boolean;
    const void* pointer;
    CGPoint point;
    CGSize size;
    CGRect rect;
  };
  Value() : integer(0) {}
};

template <class T>
Value box(T v) {
  Value out;
  out.type = Enc<T>::value[0] == 'r' ? Enc<T>::value[1] : Enc<T>::value[0];
  if constexpr (std::is_same_v<T, id>)
    out.object = v;
  else if constexpr (std::is_same_v<T, Class>)
    out.cls = v;
  else if constexpr (std::is_same_v<T, SEL>)
    out.selector = v;
  else if constexpr (std::is_same_v<T, bool>)
    out.boolean = v;
  else if constexpr (std::is_same_v<T, double>)
    out.real = v;
  else if constexpr (std::is_same_v<T, CGPoint>)
    out.point = v;
  else if constexpr (std::is_same_v<T, CGSize>)
    out.size = v;
  else if constexpr (std::is_same_v<T, CGRect>)
    out.rect = v;
  else if constexpr (std::is_pointer_v<T> || is_block_v<T>)
    out.pointer = (const void*)v;
  else if constexpr (std::is_signed_v<T>)
    out.integer = v;
  else
    out.unsigned_integer = v;
  if constexpr (Enc<T>::value == "@?") out.type = '?';
  return out;
}

template <class T>
T unbox(const Value& v) {
  if constexpr (std::is_same_v<T, id>)
    return v.object;
  else if constexpr (std::is_same_v<T, Class>)
    return v.cls;
  else if constexpr (std::is_same_v<T, SEL>)
    return v.selector;
  else if constexpr (std::is_same_v<T, bool>)
    return v.boolean;
  else if constexpr (std::is_same_v<T, double>)
    return v.real;
  else if constexpr (std::is_same_v<T, CGPoint>)
    return v.point;
  else if constexpr (std::is_same_v<T, CGSize>)
    return v.size;
  else if constexpr (std::is_same_v<T, CGRect>)
    return v.rect;
  else if constexpr (is_block_v<T>)
    return (T) const_cast<void*>(v.pointer);
  else if constexpr (std::is_pointer_v<T>)
    return (T)(v.pointer);
  else if constexpr (std::is_signed_v<T>)
    return static_cast<T>(v.integer);
  else
    return static_cast<T>(v.unsigned_integer);
}

namespace detail {
// A method added with add_method, called by the recording runtime with boxed
// arguments, as objc_msgSend would call it.
using Invoker = Value (*)(IMP imp, id self, SEL cmd, const Value* args);
// Defined by the recording runtime.
Value recorded_send(id self, Class super_class, SEL sel, std::string_view types, const Value* args, std::size_t count);
void note_invoker(Class cls, SEL sel, Invoker invoker);
void note_selector(const char* name, std::string_view types);
void recorded_main_async(void* context, void (*work)(void*));
}  // namespace detail
#endif

// --- messages ----------------------------------------------------------------------
template <class Sig>
class Msg;

// A selector with the types Apple declares for it, written once.
template <class R, class... A>
class Msg<R(A...)> {
 public:
  static constexpr std::string_view types = Signature<R, A...>::value;

  explicit Msg(const char* name) : name_(name) {
#if !defined(__APPLE__)
    detail::note_selector(name, types);
#endif
  }

  [[nodiscard]] const char* name() const { return name_; }
  [[nodiscard]] SEL sel() const {
    SEL s = sel_.load(std::memory_order_relaxed);
    if (!s) sel_.store(s = sel_registerName(name_), std::memory_order_relaxed);
    return s;
  }

  // Sends the message to `self` (an object, or a class through as_id).
  R operator()(id self, A... args) const { return send(self, nullptr, args...); }
  // Sends it to the implementation of `superclass` (objc_msgSendSuper).
  R super(id self, Class superclass, A... args) const { return send(self, superclass, args...); }

 private:
  R send(id self, Class superclass, A... args) const {
#if defined(__APPLE__)
    if (superclass) {
      objc_super s{self, superclass};
      return reinterpret_cast<R (*)(objc_super*, SEL, A...)>(objc_msgSendSuper)(&s, sel(), args...);
    }
    return reinterpret_cast<R (*)(id, SEL, A...)>(objc_msgSend)(self, sel(), args...);
#else
    Value boxed[sizeof...(A) + 1] = {box<A>(args)...};
    Value result = detail::recorded_send(self, superclass, sel(), types, boxed, sizeof...(A));
    if constexpr (!std::is_void_v<R>) return unbox<R>(result);
#endif
  }

  const char* name_;
  mutable std::atomic<SEL> sel_{nullptr};
};

// --- run-time classes ---------------------------------------------------------------
template <auto Fn>
struct MethodOf;
template <class R, class... A, R (*Fn)(id, SEL, A...)>
struct MethodOf<Fn> {
  static constexpr std::string_view types = Signature<R, A...>::value;
#if !defined(__APPLE__)
  static Value invoke(IMP, id self, SEL cmd, const Value* args) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      if constexpr (std::is_void_v<R>) {
        Fn(self, cmd, unbox<A>(args[I])...);
        return Value{};
      } else {
        return box<R>(Fn(self, cmd, unbox<A>(args[I])...));
      }
    }
    (std::index_sequence_for<A...>{});
  }
#endif
};

// Adds `Fn` (a plain function taking self and _cmd first) as the method
// `selector` of `cls`, with the encoding of its C++ type.
template <auto Fn>
bool add_method(Class cls, const char* selector) {
  SEL sel = sel_registerName(selector);
  std::array<char, MethodOf<Fn>::types.size() + 1> types{};
  for (std::size_t i = 0; i < MethodOf<Fn>::types.size(); ++i) types[i] = MethodOf<Fn>::types[i];
#if !defined(__APPLE__)
  detail::note_invoker(cls, sel, &MethodOf<Fn>::invoke);
#endif
  return class_addMethod(cls, sel, reinterpret_cast<IMP>(Fn), types.data());
}

// Adds an instance variable of type T (a pointer or a block) named `name`.
template <class T>
bool add_ivar(Class cls, const char* name) {
  static_assert(sizeof(T) == sizeof(void*), "instance variables here hold one pointer");
  std::array<char, Enc<T>::value.size() + 1> types{};
  for (std::size_t i = 0; i < Enc<T>::value.size(); ++i) types[i] = Enc<T>::value[i];
  return class_addIvar(cls, name, sizeof(T), alignof(T) == 8 ? 3 : 2, types.data());
}

// The instance variable `name` of `self`, whose class declared it.
template <class T>
T& ivar(id self, const char* name) {
  Ivar v = class_getInstanceVariable(object_getClass(self), name);
  return *reinterpret_cast<T*>(reinterpret_cast<char*>(self) + ivar_getOffset(v));
}

// --- dispatch ----------------------------------------------------------------------
// Runs `work(context)` later on the main thread (the main dispatch queue).
inline void main_async(void* context, void (*work)(void*)) {
#if defined(__APPLE__)
  dispatch_async_f(dispatch_get_main_queue(), context, work);
#else
  detail::recorded_main_async(context, work);
#endif
}

}  // namespace vl::objc
