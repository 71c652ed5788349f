// Class-library style properties (members that read and assign like fields but run a getter and a
// setter of their object) and closures that bind event handlers to member functions.
#pragma once

#include <functional>
#include <type_traits>
#include <utility>

namespace classlib_detail {

struct PropertyTag {};

template <class X>
inline constexpr bool IsProperty = std::is_base_of_v<PropertyTag, std::remove_cvref_t<X>>;

// The value of a property, or the operand itself.
template <class X>
decltype(auto) ValueOf(const X& x) {
  if constexpr (IsProperty<X>)
    return x.get();
  else
    return (x);
}

// Enabled (as an int parameter) when at least one operand is a property.
template <class A, class B>
using EitherProperty = std::enable_if_t<IsProperty<A> || IsProperty<B>, int>;

}  // namespace classlib_detail

// A read-write property of an object of class C: reading calls C's getter, assigning its setter.
// Declare it with a default member initializer: Property<TControl, bool> Enabled{this, &TControl::GetEnabled,
// &TControl::SetEnabled}; the getter and setter may be virtual.
template <class C, class T>
class Property : public classlib_detail::PropertyTag {
 public:
  using Getter = T (C::*)() const;
  using Setter = void (C::*)(T);

  Property(C* owner, Getter getter, Setter setter) : owner_(owner), getter_(getter), setter_(setter) {}
  Property(const Property&) = delete;

  T get() const { return (owner_->*getter_)(); }
  operator T() const { return get(); }
  T operator->() const
    requires std::is_pointer_v<T>
  {
    return get();
  }

  Property& operator=(T value) {
    (owner_->*setter_)(std::move(value));
    return *this;
  }
  Property& operator=(const Property& other) { return *this = other.get(); }
  template <class U>
  Property& operator+=(const U& u) {
    return *this = T(get() + classlib_detail::ValueOf(u));
  }
  template <class U>
  Property& operator-=(const U& u) {
    return *this = T(get() - classlib_detail::ValueOf(u));
  }

 private:
  C* owner_;
  Getter getter_;
  Setter setter_;
};

// A property that can only be read.
template <class C, class T>
class ReadOnlyProperty : public classlib_detail::PropertyTag {
 public:
  using Getter = T (C::*)() const;

  ReadOnlyProperty(C* owner, Getter getter) : owner_(owner), getter_(getter) {}
  ReadOnlyProperty(const ReadOnlyProperty&) = delete;
  ReadOnlyProperty& operator=(const ReadOnlyProperty&) = delete;

  T get() const { return (owner_->*getter_)(); }
  operator T() const { return get(); }
  T operator->() const
    requires std::is_pointer_v<T>
  {
    return get();
  }

 private:
  C* owner_;
  Getter getter_;
};

// An indexed read-write property: Strings[i] reads through Get(i) and assigns through Put(i, value).
template <class C, class T>
class IndexedProperty {
 public:
  using Getter = T (C::*)(int) const;
  using Setter = void (C::*)(int, T);

  class Element : public classlib_detail::PropertyTag {
   public:
    Element(const IndexedProperty& p, int index) : p_(p), index_(index) {}
    T get() const { return (p_.owner_->*p_.getter_)(index_); }
    operator T() const { return get(); }
    T operator->() const
      requires std::is_pointer_v<T>
    {
      return get();
    }
    Element& operator=(T value) {
      (p_.owner_->*p_.setter_)(index_, std::move(value));
      return *this;
    }
    Element& operator=(const Element& other) { return *this = other.get(); }

   private:
    const IndexedProperty& p_;
    int index_;
  };

  IndexedProperty(C* owner, Getter getter, Setter setter) : owner_(owner), getter_(getter), setter_(setter) {}
  IndexedProperty(const IndexedProperty&) = delete;
  IndexedProperty& operator=(const IndexedProperty&) = delete;

  Element operator[](int index) const { return Element(*this, index); }

 private:
  C* owner_;
  Getter getter_;
  Setter setter_;
};

// An indexed property that can only be read: Components[i].
template <class C, class T>
class ReadOnlyIndexedProperty {
 public:
  using Getter = T (C::*)(int) const;

  ReadOnlyIndexedProperty(C* owner, Getter getter) : owner_(owner), getter_(getter) {}
  ReadOnlyIndexedProperty(const ReadOnlyIndexedProperty&) = delete;
  ReadOnlyIndexedProperty& operator=(const ReadOnlyIndexedProperty&) = delete;

  T operator[](int index) const { return (owner_->*getter_)(index); }

 private:
  C* owner_;
  Getter getter_;
};

// Operators on property values, so that Caption + "x" and Text == "" read as they would on fields.
// The operand check sits in the template parameters, not in a requires-clause, so that it fails
// before the return type is formed: compilers that substitute the return type first would otherwise
// recurse into these same operators for every comparison of two non-property operands.
template <class A, class B, classlib_detail::EitherProperty<A, B> = 0>
auto operator+(const A& a, const B& b) -> decltype(classlib_detail::ValueOf(a) + classlib_detail::ValueOf(b)) {
  return classlib_detail::ValueOf(a) + classlib_detail::ValueOf(b);
}

template <class A, class B, classlib_detail::EitherProperty<A, B> = 0>
auto operator==(const A& a, const B& b) -> decltype(classlib_detail::ValueOf(a) == classlib_detail::ValueOf(b)) {
  return classlib_detail::ValueOf(a) == classlib_detail::ValueOf(b);
}

template <class A, class B, classlib_detail::EitherProperty<A, B> = 0>
auto operator<(const A& a, const B& b) -> decltype(classlib_detail::ValueOf(a) < classlib_detail::ValueOf(b)) {
  return classlib_detail::ValueOf(a) < classlib_detail::ValueOf(b);
}

template <class A, class B, classlib_detail::EitherProperty<A, B> = 0>
auto operator>(const A& a, const B& b) -> decltype(classlib_detail::ValueOf(a) > classlib_detail::ValueOf(b)) {
  return classlib_detail::ValueOf(a) > classlib_detail::ValueOf(b);
}

template <class A, class B, classlib_detail::EitherProperty<A, B> = 0>
auto operator<=(const A& a, const B& b) -> decltype(classlib_detail::ValueOf(a) <= classlib_detail::ValueOf(b)) {
  return classlib_detail::ValueOf(a) <= classlib_detail::ValueOf(b);
}

template <class A, class B, classlib_detail::EitherProperty<A, B> = 0>
auto operator>=(const A& a, const B& b) -> decltype(classlib_detail::ValueOf(a) >= classlib_detail::ValueOf(b)) {
  return classlib_detail::ValueOf(a) >= classlib_detail::ValueOf(b);
}

// An event handler bound to a member function: btnStart->OnClick = Closure(this, &TfmMain::btnStartClick).
template <class C, class... A>
auto Closure(C* object, void (C::*method)(A...)) {
  return [object, method](A... args) { (object->*method)(std::forward<A>(args)...); };
}
