// The ellipsis label: a label that shortens a text too wide for it at its end or in the middle of
// a path, and places a single line at the top, middle or bottom of its rectangle.
#pragma once

#include <cstdint>
#include <string>

#include "Controls.h"

enum class TEllipsesStyle : uint8_t { esNone, esEnd, esPath };
enum class TVerticalAlignment : uint8_t { vaTop, vaCenter, vaBottom };

class TLabel95 : public TLabel {
 public:
  explicit TLabel95(TComponent* AOwner) : TLabel(AOwner) {}

  TEllipsesStyle ShowEllipses() const { return FShowEllipses; }
  // Any shortening switches auto-size off first, so the label keeps its present size.
  void SetShowEllipses(TEllipsesStyle Value);
  TVerticalAlignment VerticalAlignment() const { return FVerticalAlignment; }
  void SetVerticalAlignment(TVerticalAlignment Value);

  // The format word the label draws its caption with.
  unsigned DrawFormat() const;

  bool ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) override;

 protected:
  void Paint() override;

 private:
  TEllipsesStyle FShowEllipses = TEllipsesStyle::esNone;
  TVerticalAlignment FVerticalAlignment = TVerticalAlignment::vaTop;
};
