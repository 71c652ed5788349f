// TJPEGImage and the libjpeg decoder behind JPEG pictures.
#include "classlib/Jpeg.h"

#include <QImage>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace classlib_detail {

namespace {

// libjpeg's default error handler ends the process; this one returns to the decoder's caller.
struct DecodeErrors {
  // base must stay the first member: LeaveDecoder turns the jpeg_error_mgr pointer libjpeg hands
  // it back into the whole DecodeErrors, which works only while base sits at its start.
  jpeg_error_mgr base;
  std::jmp_buf escape;
  char reason[JMSG_LENGTH_MAX];
};

// Installed as error_exit: formats libjpeg's message into reason, then jumps back to the setjmp in
// DecodeRgb, which then returns nonzero there.
[[noreturn]] void LeaveDecoder(j_common_ptr info) {
  auto* errors = reinterpret_cast<DecodeErrors*>(info->err);
  (*info->err->format_message)(info, errors->reason);
  std::longjmp(errors->escape, 1);
}

// A warning means damaged data (a truncated file among them): the picture is refused.
void WarnDecoder(j_common_ptr info, int level) {
  // libjpeg reports a warning with level -1; levels of 0 and up are trace messages and are
  // ignored.
  if (level < 0) LeaveDecoder(info);
}

// The decoding itself, kept free of objects with destructors so that the jump out of libjpeg skips
// none. Returns false with the reason in errors->reason.
bool DecodeRgb(const unsigned char* data, size_t size, uint64_t maxPixels, std::vector<unsigned char>* pixels,
               int* width, int* height, DecodeErrors* errors) {
  jpeg_decompress_struct info;
  // jpeg_std_error fills in every default handler first; the next two lines replace only the two
  // that would end the process or let a warning pass.
  info.err = jpeg_std_error(&errors->base);
  errors->base.error_exit = LeaveDecoder;
  errors->base.emit_message = WarnDecoder;
  errors->reason[0] = 0;
  // setjmp returns 0 here; it returns again, nonzero, when any libjpeg call below fails through
  // LeaveDecoder.
  if (setjmp(errors->escape)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  // TRUE makes a stream that holds tables but no image an error rather than a success.
  jpeg_read_header(&info, TRUE);
  // Checked on the header alone, before jpeg_start_decompress and before any buffer is made; the
  // product is taken in 64 bits. Example: 8000x8000 is 64,000,000 pixels, under the default
  // 8192*8192 = 67,108,864, but refused when maxPixels is 1,000,000.
  if (info.image_width > unsigned(MaxJpegSide) || info.image_height > unsigned(MaxJpegSide) ||
      uint64_t(info.image_width) * info.image_height > maxPixels) {
    std::snprintf(errors->reason, sizeof errors->reason, "picture of %ux%u pixels is too large", info.image_width,
                  info.image_height);
    jpeg_destroy_decompress(&info);
    return false;
  }
  // Every source colour space is asked for as three bytes per pixel, which the stride below and
  // QImage::Format_RGB888 assume.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  const size_t stride = size_t(info.output_width) * 3;
  pixels->assign(stride * info.output_height, 0);
  while (info.output_scanline < info.output_height) {
    // Each call fills the row at output_scanline, which libjpeg then advances; for a picture 100
    // pixels wide a row is 300 bytes.
    JSAMPROW row = pixels->data() + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  // Reads to the end-of-image marker, so data cut short after the last row still warns and fails
  // here.
  jpeg_finish_decompress(&info);
  *width = int(info.output_width);
  *height = int(info.output_height);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

bool LooksLikeJpeg(const void* data, size_t size) {
  const auto* b = static_cast<const unsigned char*>(data);
  // Fewer than three bytes is never a JPEG, and no byte past size is read.
  return size >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

bool DecodeJpeg(const void* data, size_t size, QImage* out, std::string* error, uint64_t maxPixels) {
  if (!data || !LooksLikeJpeg(data, size)) {
    *error = "not a JPEG file";
    return false;
  }
  std::vector<unsigned char> pixels;
  int width = 0, height = 0;
  // Lives in the caller so that reason outlives DecodeRgb; the objects with destructors sit here
  // too, outside the jump's reach.
  DecodeErrors errors;
  if (!DecodeRgb(static_cast<const unsigned char*>(data), size, maxPixels, &pixels, &width, &height, &errors)) {
    *error = errors.reason[0] ? errors.reason : "damaged JPEG data";
    return false;
  }
  // Built apart and moved into *out only after the whole decode succeeded, so a failure leaves the
  // old picture.
  QImage image(width, height, QImage::Format_RGB888);
  // Copied row by row because QImage pads each scan line to 4 bytes: a width of 5 gives 15 bytes
  // of pixels in a 16-byte line.
  for (int y = 0; y < height; ++y)
    std::memcpy(image.scanLine(y), pixels.data() + size_t(y) * size_t(width) * 3, size_t(width) * 3);
  *out = std::move(image);
  return true;
}

}  // namespace classlib_detail

TJPEGImage::TJPEGImage()
    : image_(std::make_unique<QImage>()), maxPixels_(uint64_t(classlib_detail::MaxJpegSide) * classlib_detail::MaxJpegSide) {}
TJPEGImage::~TJPEGImage() = default;

int TJPEGImage::GetWidth() const { return image_->width(); }
int TJPEGImage::GetHeight() const { return image_->height(); }
// True before the first successful load, since the default QImage is null.
bool TJPEGImage::Empty() const { return image_->isNull(); }
void TJPEGImage::SetMaxPixels(uint64_t pixels) { maxPixels_ = pixels; }

void TJPEGImage::LoadFromMemory(const void* data, size_t size) {
  std::string error;
  if (!classlib_detail::DecodeJpeg(data, size, image_.get(), &error, maxPixels_))
    throw EJPEG("JPEG error: " + error);
}

void TJPEGImage::LoadFromStream(TStream* stream) {
  TMemoryStream data;
  int64_t left = stream->Size - stream->Position;
  // With nothing left the buffer stays empty, which DecodeJpeg refuses, so EJPEG is raised.
  if (left > 0) data.CopyFrom(stream, left);
  LoadFromMemory(data.Memory(), size_t(data.Size.get()));
}

void TJPEGImage::LoadFromFile(const AnsiString& fileName) {
  TMemoryStream data;
  // The whole file is read into memory before decoding begins.
  data.LoadFromFile(fileName);
  LoadFromMemory(data.Memory(), size_t(data.Size.get()));
}
