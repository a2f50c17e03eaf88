#pragma once
// A source picture that came from a metafile. The view holds it drawn at the
// metafile's own size, and that bitmap stays what the view shows, what a
// selection marks and what is shrunk into the icon's images; where an image
// needs the picture (or its marked part) larger than that, the part is drawn
// again from the metafile at the size needed rather than enlarged from the
// bitmap's pixels, which would make it blocky.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/icon_converter.h"

class TIEBitmap;
class TIEMask;
class TMetafile;

class TVectorSource {
public:
  TVectorSource();
  ~TVectorSource();
  TVectorSource(const TVectorSource&) = delete;
  TVectorSource& operator=(const TVectorSource&) = delete;

  // After a source file loaded into picture: when the view drew it from a
  // metafile, the metafile is read again from the file and kept together with
  // a fingerprint of picture; otherwise nothing is kept.
  void Take(const std::string& fileName, bool drawnFromMetafile, TIEBitmap& picture);
  void Clear();
  bool Held() const { return FMetafile != nullptr; }
  // How many times the metafile was drawn for the converter; a drawing asked
  // for again is handed out from the ones kept.
  int Drawn() const { return FDrawn; }

  // What the converter calls to draw the picture afresh: the whole picture, or
  // the rectangle selection marks, over background (0x00BBGGRR). Empty when no
  // metafile is held or the selection is no whole rectangle. Before the first
  // drawing the picture is checked against the fingerprint: once it was
  // turned, flipped or pasted over it is no drawing of the metafile any more,
  // which is then let go and the converter enlarges the pixels as it would.
  // So is a metafile that, drawn as the load drew it, does not give the
  // picture (the file changed between the load and Take).
  TSourceRedraw Redraw(TIEBitmap& picture, TIEMask* selection, uint32_t background);

private:
  bool Matches(TIEBitmap& picture, uint32_t background);
  bool DrawsPicture(uint32_t background);
  bool Draw(TIEBitmap& picture, const TRect& region, uint32_t background, int width, int height, TBitmap& out);

  std::unique_ptr<TMetafile> FMetafile;
  uint64_t FFingerprint = 0;
  bool FDrawsPicture = false;  // the metafile was seen to draw the picture
  struct TDrawing;
  std::vector<std::unique_ptr<TDrawing>> FDrawings;  // the last few drawings asked for
  int FDrawn = 0;
};
