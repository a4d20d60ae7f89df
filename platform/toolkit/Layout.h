// Toolkit layer: window layouts as data. A layout is a text resource listing a form's properties
// and its components (class, name, properties, events), nested as the controls are.
#pragma once

#include <functional>
#include <string>

#include "Classes.h"

class TForm;

using TComponentFactory = std::function<TComponent*(TComponent* Owner)>;

// Makes a class known to layouts under its name ("TLabel").
void RegisterLayoutClass(const std::string& ClassName, TComponentFactory Factory);

template <typename T>
void RegisterLayoutClass(const std::string& ClassName) {
  RegisterLayoutClass(ClassName, [](TComponent* Owner) -> TComponent* { return new T(Owner); });
}

// Reads the layout resource (compiled into the program) onto Root: Root's own properties, then
// its components in order, each created with Root as owner and parented to the control it is
// nested in. An unknown class or property is an error (EToolkitError), so a layout and its code
// cannot drift apart unnoticed.
void LoadLayout(TForm* Root, const std::string& ResourceName);
// The same from layout text (for tests).
void LoadLayoutText(TForm* Root, const std::string& Text);

// Finds a component of Root by name and type; throws when it is missing.
template <typename T>
T* LayoutComponent(TComponent* Root, const std::string& Name) {
  T* c = dynamic_cast<T*>(Root->FindComponent(Name));
  if (!c) throw EToolkitError("Layout lacks component " + Name);
  return c;
}
