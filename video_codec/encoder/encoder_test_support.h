// Test helpers of the encoder: files in a private temporary folder, owned
// line lists, and reading text through a process that is not root.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct orvh_enc_params;
struct orvh_picture;
struct orvh_coded_slice;

namespace vcodec {

struct codec_picture;

namespace enc_test {

// What the media pipeline sets before it opens an encoder (defaults, then its
// own settings); the checks have not run.
orvh_enc_params media_pipeline(int width, int height, int period_ms, int bits_per_second,
                               int idr_period);

// Called for every slice the encoder returns, with the number of the picture
// handed in last and, on a picture's last slice, the coded picture (else null).
using slice_sink =
    std::function<void(const orvh_coded_slice& slice, int picture, const codec_picture* coded)>;

// Opens an encoder with `params` and codes each packed I420 picture of
// `source` (the params' size) in turn, handing every slice to `on_slice`.
// Pictures still held for reordering at the end are not asked for.
void encode_pictures(orvh_enc_params params, const std::vector<uint8_t>& source,
                     const slice_sink& on_slice);

// Interlaced motion over picture n: each field taken at its own time, an
// edge moving across blended into the luma, so pairs go either way.
void add_field_motion(orvh_picture* pic, int n);

// A fresh folder under $TMPDIR (or /tmp), removed with its files.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

void write_text(const std::string& path, const std::string& text);
std::string read_text(const std::string& path);

// Modifiable copies of `texts`, as the null-terminated list the parser takes.
class LineList {
  public:
    explicit LineList(const std::vector<std::string>& texts);
    char** get() { return pointers_.data(); }

  private:
    std::vector<std::vector<char>> lines_;
    std::vector<char*> pointers_;
};

// Runs `body` with the effective user "nobody" when this process is root, so
// that file permissions apply, then returns to root; the body's result.
int as_unprivileged_user(const std::function<int()>& body);

}  // namespace enc_test

}  // namespace vcodec
