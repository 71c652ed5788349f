// Host tool: draws the unlock program's window pictures from their text description and writes
// each as a JPEG file. Usage: genskin DESCRIPTION OUTPUT_FOLDER
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "install/skin/Font5x7.h"

namespace {

// Channels are plain ints; WriteJpeg clamps each to 0..255 when it writes a row.
struct Rgb {
  int r = 0, g = 0, b = 0;
};

// Blends each channel linearly, from a at t = 0 to b at t = 1, rounding half up. For example, red
// 100 towards 255 at t = 0.35 gives 100 + 54.25 + 0.5, which truncates to 154.
Rgb Mix(Rgb a, Rgb b, double t) {
  return {int(a.r + (b.r - a.r) * t + 0.5), int(a.g + (b.g - a.g) * t + 0.5), int(a.b + (b.b - a.b) * t + 0.5)};
}
Rgb Lighter(Rgb c, double t) { return Mix(c, {255, 255, 255}, t); }
Rgb Darker(Rgb c, double t) { return Mix(c, {0, 0, 0}, t); }

class Canvas {
 public:
  // Pixels are stored row by row at y * w + x, and all of them start as the fill colour.
  Canvas(int w, int h, Rgb fill) : w_(w), h_(h), px_(size_t(w) * size_t(h), fill) {}
  int width() const { return w_; }
  int height() const { return h_; }

  // Points outside the picture are dropped, so every shape below may reach past the edges without
  // harm to memory.
  void Dot(int x, int y, Rgb c) {
    if (x >= 0 && y >= 0 && x < w_ && y < h_) px_[size_t(y) * size_t(w_) + size_t(x)] = c;
  }
  // A width or height of zero or less draws nothing.
  void Rect(int x, int y, int w, int h, Rgb c) {
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) Dot(i, j, c);
  }
  // Four bands of thickness t lie inside the given rectangle; the corners are painted twice.
  void Frame(int x, int y, int w, int h, int t, Rgb c) {
    Rect(x, y, w, t, c);
    Rect(x, y + h - t, w, t, c);
    Rect(x, y, t, h, c);
    Rect(x + w - t, y, t, h, c);
  }
  void Gradient(int x, int y, int w, int h, Rgb top, Rgb bottom) {
    // Row j takes j / (h - 1) of the way, so the first row is exactly top and the last exactly
    // bottom (h = 5 gives 0, 0.25, 0.5, 0.75, 1). A one-row band takes top, which avoids dividing
    // by zero.
    for (int j = 0; j < h; ++j) Rect(x, y + j, w, 1, Mix(top, bottom, h > 1 ? double(j) / (h - 1) : 0));
  }
  // Diagonal stripes every `step` pixels.
  void Stripes(int x, int y, int w, int h, int step, Rgb c) {
    // Pixels on the same diagonal share i + j. With step 6, three diagonals are painted and the
    // next three skipped.
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i)
        if ((i + j) % step < step / 2) Dot(i, j, c);
  }
  static int TextWidth(const std::string& text, int scale) {
    // Each glyph is 5 columns plus a 1-column gap, and the last gap is not counted: "OK" at scale
    // 2 is 2 * 12 - 2 = 22 pixels.
    return text.empty() ? 0 : int(text.size()) * 6 * scale - scale;
  }
  static int TextHeight(int scale) { return 7 * scale; }
  void Text(int x, int y, int scale, Rgb c, const std::string& text) {
    for (char ch : text) {
      const skin::Glyph& g = skin::GlyphOf(ch);
      for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col)
          if (g.rows[row] & (0x10 >> col)) Rect(x + col * scale, y + row * scale, scale, scale, c);
      x += 6 * scale;
    }
  }
  bool WriteJpeg(const std::string& path, std::string* error) const;

 private:
  int w_, h_;
  std::vector<Rgb> px_;
};

// Only the fopen and fclose results reach the caller; the compression steps follow libjpeg's usual
// order of create, destination, parameters, start, scanlines, finish and destroy.
bool Canvas::WriteJpeg(const std::string& path, std::string* error) const {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    *error = "cannot create " + path;
    return false;
  }
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, f);
  info.image_width = JDIMENSION(w_);
  info.image_height = JDIMENSION(h_);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // This must come after in_color_space is set, because the defaults it chooses depend on it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 92, TRUE);
  // Full colour resolution keeps the lettering's edges clean.
  for (int i = 0; i < info.num_components; ++i) info.comp_info[i].h_samp_factor = info.comp_info[i].v_samp_factor = 1;
  jpeg_start_compress(&info, TRUE);
  // One RGB row buffer is reused for every scanline, matching input_components 3 and JCS_RGB.
  std::vector<JSAMPLE> row(size_t(w_) * 3);
  for (int y = 0; y < h_; ++y) {
    for (int x = 0; x < w_; ++x) {
      const Rgb& p = px_[size_t(y) * size_t(w_) + size_t(x)];
      row[size_t(x) * 3] = JSAMPLE(std::clamp(p.r, 0, 255));
      row[size_t(x) * 3 + 1] = JSAMPLE(std::clamp(p.g, 0, 255));
      row[size_t(x) * 3 + 2] = JSAMPLE(std::clamp(p.b, 0, 255));
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&info, &r, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return std::fclose(f) == 0;
}

// ---- The faces the description names ------------------------------------------------------------

// The four looks of a picture button, so that a glance tells them apart: raised and plain (up),
// lit with a gold frame (hover), sunk and darker with the label pressed in (down), flat grey with
// grey lettering (disabled).
void ButtonFace(Canvas& c, const std::string& state, Rgb face, const std::string& label, int scale) {
  const int w = c.width(), h = c.height();
  // Integer division centres the label: a 100 by 30 button with "OK" at scale 2 puts it at (39,
  // 8).
  const int tx = (w - Canvas::TextWidth(label, scale)) / 2, ty = (h - Canvas::TextHeight(scale)) / 2;
  if (state == "up") {
    c.Gradient(0, 0, w, h, Lighter(face, 0.35), face);
    c.Frame(0, 0, w, h, 1, Darker(face, 0.45));
    c.Rect(1, 1, w - 2, 1, Lighter(face, 0.6));
    // The shadow is drawn one pixel down and right first, so the white label covers all of it but
    // its offset edge.
    c.Text(tx + 1, ty + 1, scale, Darker(face, 0.5), label);
    c.Text(tx, ty, scale, {255, 255, 255}, label);
  } else if (state == "over") {
    c.Gradient(0, 0, w, h, Lighter(face, 0.6), Lighter(face, 0.2));
    c.Frame(0, 0, w, h, 3, {255, 200, 40});
    c.Text(tx + 1, ty + 1, scale, Darker(face, 0.5), label);
    c.Text(tx, ty, scale, {255, 255, 255}, label);
  } else if (state == "down") {
    c.Gradient(0, 0, w, h, Darker(face, 0.45), Darker(face, 0.15));
    c.Frame(0, 0, w, h, 1, Darker(face, 0.7));
    // Dark bands along the top and left inner edges, with the label moved 2 pixels down and right,
    // make the face look pressed in.
    c.Rect(1, 1, w - 2, 2, Darker(face, 0.65));
    c.Rect(1, 1, 2, h - 2, Darker(face, 0.65));
    c.Text(tx + 2, ty + 2, scale, {255, 236, 150}, label);
  } else {  // disabled
    c.Rect(0, 0, w, h, {196, 200, 206});
    c.Frame(0, 0, w, h, 1, {160, 166, 174});
    c.Text(tx, ty, scale, {146, 152, 160}, label);
  }
}

// The caption of a password field, with the frame around the place of its edit.
void FieldCaption(Canvas& c, const std::string& state, const std::string& label, int editTop, int editHeight) {
  // Only the state "en" draws the lit caption; any other word dims it.
  const bool on = state == "en";
  const Rgb ink = on ? Rgb{28, 46, 74} : Rgb{168, 176, 188};
  if (on) c.Rect(2, 8, 4, c.height() - 16, {46, 92, 154});
  c.Text(12, (c.height() - Canvas::TextHeight(2)) / 2, 2, ink, label);
  // The frame sits at a fixed x and starts 2 pixels above editTop with 4 pixels of extra height,
  // so its 2-pixel bands surround the edit's area without covering it.
  c.Frame(157, editTop - 2, 191, editHeight + 4, 2, on ? Rgb{46, 92, 154} : Rgb{192, 198, 206});
}

void CheckBox(Canvas& c, const std::string& state) {
  c.Rect(3, 3, 20, 19, {255, 255, 255});
  c.Frame(3, 3, 20, 19, 2, {28, 46, 74});
  // Any state other than "cross" leaves the box empty. The cross is 12 small blocks along each
  // diagonal, from (7,6) down to (18,17) and from (7,17) up to (18,6).
  if (state == "cross")
    for (int i = 0; i < 12; ++i) {
      c.Rect(7 + i, 6 + i, 3, 2, {210, 105, 30});
      c.Rect(7 + i, 17 - i, 3, 2, {210, 105, 30});
    }
}

// ---- The description ------------------------------------------------------------------------------

Rgb ParseColour(const std::string& hex) {
  // Reads RRGGBB as hex, so "2E5C9A" gives 46, 92, 154. Text that is not hex yields 0, which is
  // black.
  unsigned v = unsigned(std::strtoul(hex.c_str(), nullptr, 16));
  return {int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)};
}

// The rest of a line after the first double quote, up to the next one.
std::string QuotedText(const std::string& line) {
  // Takes the text between the first and the last double quote, so quotes inside it stay; with
  // fewer than two quotes it returns empty.
  size_t a = line.find('"'), b = line.rfind('"');
  return a == std::string::npos || b == a ? std::string() : line.substr(a + 1, b - a - 1);
}

// A coordinate: a number, or "c" for centring a text of the given extent in the picture's extent.
int Place(const std::string& word, int extent, int textExtent) {
  // A word that is neither "c" nor a number places at 0.
  return word == "c" ? (extent - textExtent) / 2 : std::atoi(word.c_str());
}

int Fail(const std::string& where, const std::string& what) {
  std::cerr << "genskin: " << where << ": " << what << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: genskin DESCRIPTION OUTPUT_FOLDER\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) return Fail(argv[1], "cannot be read");
  // This overload throws on failure rather than returning an error.
  std::filesystem::create_directories(argv[2]);
  // A canvas exists only between a "picture" line and its "end"; name keeps that picture's name
  // for the file.
  std::unique_ptr<Canvas> canvas;
  std::string name, line;
  int lineNo = 0, written = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    std::string where = std::string(argv[1]) + ":" + std::to_string(lineNo);
    std::istringstream words(line);
    std::string verb;
    if (!(words >> verb) || verb[0] == '#') continue;
    if (verb == "picture") {
      int w = 0, h = 0;
      std::string fill = "FFFFFF";
      // A missing colour leaves the white fill. A second "picture" before an "end" drops the first
      // one unwritten.
      words >> name >> w >> h >> fill;
      if (name.empty() || w <= 0 || h <= 0) return Fail(where, "picture NAME WIDTH HEIGHT [RRGGBB]");
      canvas = std::make_unique<Canvas>(w, h, ParseColour(fill));
      continue;
    }
    if (!canvas) return Fail(where, "'" + verb + "' outside a picture");
    Canvas& c = *canvas;
    // A line with too few operands fails its branch's reads and ends at the final error.
    std::string a, b, d, e, f, g;
    if (verb == "end") {
      std::string error;
      if (!c.WriteJpeg(std::string(argv[2]) + "/" + name + ".jpg", &error)) return Fail(where, error);
      canvas.reset();
      ++written;
    } else if (verb == "rect" && words >> a >> b >> d >> e >> f) {
      c.Rect(std::atoi(a.c_str()), std::atoi(b.c_str()), std::atoi(d.c_str()), std::atoi(e.c_str()), ParseColour(f));
    } else if (verb == "frame" && words >> a >> b >> d >> e >> f >> g) {
      c.Frame(std::atoi(a.c_str()), std::atoi(b.c_str()), std::atoi(d.c_str()), std::atoi(e.c_str()),
              std::atoi(f.c_str()), ParseColour(g));
    } else if (verb == "gradient" && words >> a >> b >> d >> e >> f >> g) {
      c.Gradient(std::atoi(a.c_str()), std::atoi(b.c_str()), std::atoi(d.c_str()), std::atoi(e.c_str()),
                 ParseColour(f), ParseColour(g));
    } else if (verb == "stripes" && words >> a >> b >> d >> e >> f >> g) {
      c.Stripes(std::atoi(a.c_str()), std::atoi(b.c_str()), std::atoi(d.c_str()), std::atoi(e.c_str()),
                std::max(2, std::atoi(f.c_str())), ParseColour(g));
    } else if (verb == "text" && words >> a >> b >> d >> e) {
      // The operands are x, y, scale and colour; the text itself is taken from the quotes of the
      // whole line.
      std::string text = QuotedText(line);
      int scale = std::max(1, std::atoi(d.c_str()));
      c.Text(Place(a, c.width(), Canvas::TextWidth(text, scale)), Place(b, c.height(), Canvas::TextHeight(scale)),
             scale, ParseColour(e), text);
    } else if (verb == "button" && words >> a >> b >> d) {
      ButtonFace(c, a, ParseColour(b), QuotedText(line), std::max(1, std::atoi(d.c_str())));
    } else if (verb == "caption" && words >> a >> b >> d) {
      FieldCaption(c, a, QuotedText(line), std::atoi(b.c_str()), std::atoi(d.c_str()));
    } else if (verb == "check" && words >> a) {
      CheckBox(c, a);
    } else {
      return Fail(where, "cannot read '" + line + "'");
    }
  }
  // A picture left open at the end of the description is an error, and it is not written.
  if (canvas) return Fail(argv[1], "the last picture has no 'end'");
  std::cout << "genskin: " << written << " pictures in " << argv[2] << "\n";
  return 0;
}
