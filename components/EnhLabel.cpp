// The ellipsis label: its two properties and its paint through the platform's text drawing.
#include "EnhLabel.h"

void TLabel95::SetShowEllipses(TEllipsesStyle Value) {
  if (Value != TEllipsesStyle::esNone) SetAutoSize(false);
  FShowEllipses = Value;
  Invalidate();
}

void TLabel95::SetVerticalAlignment(TVerticalAlignment Value) {
  FVerticalAlignment = Value;
  Invalidate();
}

unsigned TLabel95::DrawFormat() const {
  unsigned format = DT_EXPANDTABS;
  if (WordWrap()) format |= DT_WORDBREAK;
  switch (Alignment()) {
    case TAlignment::taRightJustify:
      format |= DT_RIGHT;
      break;
    case TAlignment::taCenter:
      format |= DT_CENTER;
      break;
    default:
      format |= DT_LEFT;
      break;
  }
  switch (FVerticalAlignment) {
    case TVerticalAlignment::vaCenter:
      format |= DT_VCENTER | DT_SINGLELINE;
      break;
    case TVerticalAlignment::vaBottom:
      format |= DT_BOTTOM | DT_SINGLELINE;
      break;
    default:
      format |= DT_TOP;
      break;
  }
  if (FShowEllipses == TEllipsesStyle::esEnd)
    format |= DT_END_ELLIPSIS;
  else if (FShowEllipses == TEllipsesStyle::esPath)
    format |= DT_PATH_ELLIPSIS;
  return format & 0xFFFF;
}

void TLabel95::Paint() {
  TCanvas& c = *Canvas();
  TRect r = ClientRect();
  if (!Transparent()) {
    c.Brush()->SetColor(Color());
    c.FillRect(r);
  }
  c.Brush()->SetStyle(TBrushStyle::bsClear);
  unsigned format = DrawFormat();
  const std::string& text = Caption();
  if (!ShowAccelChar()) format |= DT_NOPREFIX;
  c.Font()->Assign(*Font());
  if (!Enabled()) {
    c.Font()->SetColor(clBtnHighlight);
    DrawText(c, text, r, format);
    r.Offset(-1, -1);
    c.Font()->SetColor(clGrayText);
  }
  DrawText(c, text, r, format);
}

bool TLabel95::ReadProperty(const std::string& Name, const TLayoutValue& Value, TComponent* Root) {
  if (Name == "ShowEllipses") {
    static const TIdentName<TEllipsesStyle> kEllipses[] = {
        {"esNone", TEllipsesStyle::esNone}, {"esEnd", TEllipsesStyle::esEnd}, {"esPath", TEllipsesStyle::esPath}};
    TEllipsesStyle e;
    if (!IdentToEnum(Value.Str, kEllipses, e)) return false;
    SetShowEllipses(e);
  } else if (Name == "VerticalAlignment") {
    static const TIdentName<TVerticalAlignment> kVertical[] = {{"vaTop", TVerticalAlignment::vaTop},
                                                               {"vaCenter", TVerticalAlignment::vaCenter},
                                                               {"vaBottom", TVerticalAlignment::vaBottom}};
    TVerticalAlignment v;
    if (!IdentToEnum(Value.Str, kVertical, v)) return false;
    SetVerticalAlignment(v);
  } else {
    return TLabel::ReadProperty(Name, Value, Root);
  }
  return true;
}
