// Draws the application icon and writes it as one .ico with the thirteen images the program ships
// (48, 32, 24 and 16 pixels at 4 and at 8 bits per pixel; 256, 48, 32, 24 and 16 at 32 bits), as
// a C++ source holding those bytes for the resource table, and as PNG files for the desktop's
// icon theme. Runs at build time, so the picture lives in this code rather than in a binary file.
//
// Usage: make_icon <out.ico> <out.cpp> <png-prefix>   (PNGs: <prefix>-<size>.png)
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Rgba {
    double r, g, b, a;  // straight alpha, 0..1
};

// Shapes in unit coordinates, y pointing down.
double RoundedBoxDistance(double x, double y, double x0, double y0, double x1, double y1,
                          double radius) {
    const double cx = (x0 + x1) / 2;
    const double cy = (y0 + y1) / 2;
    // The half extents are shrunk by the radius, so the distance to this inner box minus the
    // radius gives rounded corners. For the box 0.04 to 0.96 with radius 0.2, hx is 0.26: the
    // point (0.04, 0.5) gives 0.2 - 0.2 = 0, on the edge, while the corner (0.04, 0.04) gives
    // 0.283 - 0.2, outside. Deep inside, the result stops at -radius, so it serves for its sign
    // and not as a depth.
    const double hx = (x1 - x0) / 2 - radius;
    const double hy = (y1 - y0) / 2 - radius;
    const double qx = std::max(std::fabs(x - cx) - hx, 0.0);
    const double qy = std::max(std::fabs(y - cy) - hy, 0.0);
    return std::hypot(qx, qy) - radius;
}

bool InCircle(double x, double y, double cx, double cy, double r) {
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

bool InTriangle(double x, double y, double ax, double ay, double bx, double by, double cx,
                double cy) {
    // Cross product whose sign tells on which side of the line p-q the point r lies.
    const auto side = [](double px, double py, double qx, double qy, double rx, double ry) {
        return (qx - px) * (ry - py) - (qy - py) * (rx - px);
    };
    const double d1 = side(ax, ay, bx, by, x, y);
    const double d2 = side(bx, by, cx, cy, x, y);
    const double d3 = side(cx, cy, ax, ay, x, y);
    const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
    const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
    // A point is outside when its signs are mixed. Corners may therefore be given in either
    // winding order, and a zero, on an edge, counts as inside.
    return !(negative && positive);
}

// A white cloud with an upward arrow on a blue rounded square.
Rgba Sample(double x, double y) {
    constexpr double kShift = 0.05;
    if (RoundedBoxDistance(x, y, 0.04, 0.04, 0.96, 0.96, 0.2) > 0) {
        return {0, 0, 0, 0};
    }
    // The background blends linearly from the first colour at the top to the second at the bottom:
    // at y = 0.5, red is (47 + 18) / 2 = 32.5 of 255.
    const double t = y;
    Rgba color{(0x2F + (0x12 - 0x2F) * t) / 255.0, (0x8E + (0x52 - 0x8E) * t) / 255.0,
               (0xF2 + (0xB0 - 0xF2) * t) / 255.0, 1};
    // Subtracting the shift from y moves cloud and arrow down together: the arrow's tip, given as
    // 0.30, is drawn at 0.35.
    const double cy = y - kShift;
    const bool cloud = InCircle(x, cy, 0.35, 0.50, 0.15) || InCircle(x, cy, 0.53, 0.40, 0.20) ||
                       InCircle(x, cy, 0.70, 0.52, 0.13) ||
                       RoundedBoxDistance(x, cy, 0.20, 0.47, 0.83, 0.67, 0.10) <= 0;
    if (cloud) {
        color = {1, 1, 1, 1};
    }
    // The stem starts at 0.46, just above the head's base at 0.47, so no gap shows between them.
    // Tested after the cloud, the arrow paints over it.
    const bool arrow = InTriangle(x, cy, 0.515, 0.30, 0.395, 0.47, 0.635, 0.47) ||
                       (x >= 0.475 && x <= 0.555 && cy >= 0.46 && cy <= 0.61);
    if (arrow) {
        color = {0xFF / 255.0, 0x9A / 255.0, 0x1F / 255.0, 1};
    }
    return color;
}

struct Image {
    int size;
    std::vector<std::array<std::uint8_t, 4>> pixels;  // RGBA, top row first
};

Image Render(int size) {
    // Each pixel averages a grid of samples, 64 for small images and 16 for large ones, where
    // there are many more pixels to compute.
    const int samples = size >= 128 ? 4 : 8;
    Image image{size, std::vector<std::array<std::uint8_t, 4>>(static_cast<size_t>(size) * size)};
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    // Samples sit at the centres of their cells, hence the 0.5; dividing by size
                    // brings them to the unit coordinates Sample expects.
                    const double x = (px + (sx + 0.5) / samples) / size;
                    const double y = (py + (sy + 0.5) / samples) / size;
                    const Rgba c = Sample(x, y);
                    // Colours are weighted by alpha, so the transparent black outside the square
                    // does not darken its edge.
                    r += c.r * c.a;
                    g += c.g * c.a;
                    b += c.b * c.a;
                    a += c.a;
                }
            }
            const double n = samples * samples;
            auto& out = image.pixels[static_cast<size_t>(py) * size + px];
            const auto byte = [](double v) {
                return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
            };
            // Dividing by the summed alpha returns to straight colour, with zero guarded for
            // wholly transparent pixels. If 32 of 64 samples are opaque with red 1, red is 32 / 32
            // = 255 and alpha is 32 / 64, rounded to 128.
            out = {byte(a > 0 ? r / a : 0), byte(a > 0 ? g / a : 0), byte(a > 0 ? b / a : 0),
                   byte(a / n)};
        }
    }
    return image;
}

using Palette = std::vector<std::array<std::uint8_t, 3>>;

// The sixteen colours of the Windows VGA palette.
Palette Palette16() {
    return {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
            {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
            {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
            {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
}

// A 6x6x6 colour cube, then greys, then the VGA colours to fill 256 entries.
Palette Palette256() {
    Palette palette;
    for (int r = 0; r < 6; ++r) {
        for (int g = 0; g < 6; ++g) {
            for (int b = 0; b < 6; ++b) {
                // Six levels in steps of 51 reach exactly 255, giving 216 entries.
                palette.push_back({static_cast<std::uint8_t>(r * 51),
                                   static_cast<std::uint8_t>(g * 51),
                                   static_cast<std::uint8_t>(b * 51)});
            }
        }
    }
    // Adds 24 greys, from 10 to 244, to bring 216 up to 240 and leave room for the last 16. Black
    // and white are left out because the cube has them.
    for (int i = 1; palette.size() < 240; ++i) {
        const auto v = static_cast<std::uint8_t>(i * 255 / 25);
        palette.push_back({v, v, v});
    }
    for (const auto& c : Palette16()) {
        palette.push_back(c);
    }
    return palette;
}

// Index of the closest palette colour by weighted squared distance; alpha is ignored. On a tie the
// lowest index wins, so in the 256-colour palette pure red maps to the cube's entry 180, not to
// its copy among the VGA colours. An empty palette gives 0.
int Nearest(const Palette& palette, const std::array<std::uint8_t, 4>& pixel) {
    int best = 0;
    long bestDistance = -1;
    for (size_t i = 0; i < palette.size(); ++i) {
        const long dr = pixel[0] - palette[i][0];
        const long dg = pixel[1] - palette[i][1];
        const long db = pixel[2] - palette[i][2];
        const long distance = dr * dr * 3 + dg * dg * 4 + db * db * 2;
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// Little-endian, as .ico and deflate's stored block lengths need; bits above the sixteenth are
// dropped.
void Put16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// One image of the .ico: a BITMAPINFOHEADER, the palette, the colour bits and the AND mask, rows
// bottom-up, each padded to four bytes.
std::vector<std::uint8_t> IcoImage(const Image& image, int bpp) {
    const int size = image.size;
    const Palette palette = bpp == 4 ? Palette16() : bpp == 8 ? Palette256() : Palette();
    // Rounds the row's bits up to whole 32-bit words. At 48 pixels and 4 bits, 192 bits make 24
    // bytes; the mask's 48 bits need 6 bytes and are padded to 8.
    const size_t colourStride = ((static_cast<size_t>(size) * bpp + 31) / 32) * 4;
    const size_t maskStride = ((static_cast<size_t>(size) + 31) / 32) * 4;
    std::vector<std::uint8_t> colour(colourStride * size, 0);
    std::vector<std::uint8_t> mask(maskStride * size, 0);
    for (int y = 0; y < size; ++y) {
        // Source rows run top-down and the bitmap's bottom-up, so both planes use the flipped row.
        const int row = size - 1 - y;
        for (int x = 0; x < size; ++x) {
            const auto& p = image.pixels[static_cast<size_t>(y) * size + x];
            // At 32 bits the alpha channel carries soft edges, so the mask marks only fully clear
            // pixels. The palette formats have no alpha and must choose, at half coverage.
            const bool transparent = bpp == 32 ? p[3] == 0 : p[3] < 128;
            if (transparent) {
                // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
                mask[row * maskStride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
            std::uint8_t* line = &colour[row * colourStride];
            if (bpp == 32) {
                line[x * 4 + 0] = p[2];
                line[x * 4 + 1] = p[1];
                line[x * 4 + 2] = p[0];
                line[x * 4 + 3] = p[3];
                continue;
            }
            // Masked pixels must be black, entry 0 in both palettes, because icons are drawn by
            // AND with the mask and then XOR with the colour; another colour would tint or invert
            // the background.
            const int index = transparent ? 0 : Nearest(palette, p);
            if (bpp == 8) {
                line[x] = static_cast<std::uint8_t>(index);
            } else {
                // Two pixels share a byte, the left one in the high half. The OR relies on the
                // buffer starting at zero.
                line[x / 2] |= static_cast<std::uint8_t>(x % 2 == 0 ? index << 4 : index);
            }
        }
    }
    std::vector<std::uint8_t> out;
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(size));
    Put32(out, static_cast<std::uint32_t>(size * 2));  // colour bits and mask
    Put16(out, 1);
    Put16(out, static_cast<unsigned>(bpp));
    Put32(out, 0);  // BI_RGB
    Put32(out, static_cast<std::uint32_t>(colour.size() + mask.size()));
    // Resolution and colour counts stay zero. A zero count means the full palette for the depth,
    // so the palettes must hold exactly 16 and 256 entries.
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    for (const auto& c : palette) {
        // Palette entries are stored blue, green, red and a reserved zero.
        out.push_back(c[2]);
        out.push_back(c[1]);
        out.push_back(c[0]);
        out.push_back(0);
    }
    out.insert(out.end(), colour.begin(), colour.end());
    out.insert(out.end(), mask.begin(), mask.end());
    return out;
}

// Builds the whole .ico from pairs of size and bit depth. The images are encoded first because the
// directory, which precedes them, records their lengths and offsets.
std::vector<std::uint8_t> Ico(const std::vector<std::pair<int, int>>& entries) {
    std::vector<std::vector<std::uint8_t>> images;
    for (const auto& [size, bpp] : entries) {
        images.push_back(IcoImage(Render(size), bpp));
    }
    std::vector<std::uint8_t> out;
    Put16(out, 0);
    Put16(out, 1);  // icon
    Put16(out, static_cast<unsigned>(entries.size()));
    // Image data starts after the 6-byte header and 16 bytes for each entry: 6 + 16 * 13 = 214 for
    // thirteen. The data must be appended in directory order for the offsets to hold.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto [size, bpp] = entries[i];
        // The field is one byte, so 256 is written as 0.
        out.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));
        out.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));
        out.push_back(static_cast<std::uint8_t>(bpp == 4 ? 16 : 0));
        out.push_back(0);
        Put16(out, 1);
        Put16(out, static_cast<unsigned>(bpp));
        Put32(out, static_cast<std::uint32_t>(images[i].size()));
        Put32(out, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const auto& image : images) {
        out.insert(out.end(), image.begin(), image.end());
    }
    return out;
}

std::uint32_t Crc32(const std::uint8_t* data, size_t length, std::uint32_t crc = 0) {
    // Inverting on entry and on exit lets an earlier result be passed back as crc to continue over
    // more data.
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) {
            // The subtraction yields all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// PNG fields and the zlib checksum are big-endian, unlike the .ico fields.
void PutBig32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

void Chunk(std::vector<std::uint8_t>& png, const char* type,
           const std::vector<std::uint8_t>& data) {
    // The length counts the data alone, while the CRC also covers the four type letters, hence the
    // joined body. The type must have at least four characters.
    PutBig32(png, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    PutBig32(png, Crc32(body.data(), body.size()));
}

// An RGBA PNG with its image data in stored (uncompressed) deflate blocks.
std::vector<std::uint8_t> Png(const Image& image) {
    std::vector<std::uint8_t> raw;
    for (int y = 0; y < image.size; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < image.size; ++x) {
            const auto& p = image.pixels[static_cast<size_t>(y) * image.size + x];
            raw.insert(raw.end(), p.begin(), p.end());
        }
    }
    std::vector<std::uint8_t> zlib = {0x78, 0x01};
    // The second condition lets empty input still produce one final block; the break below then
    // ends the loop, since pos would stay at 0.
    for (size_t pos = 0; pos < raw.size() || pos == 0;) {
        // A stored block's length has 16 bits. A 256-pixel image has 256 * 1025 = 262400 raw
        // bytes, so it takes four full blocks and one of 260.
        const size_t length = std::min<size_t>(65535, raw.size() - pos);
        const bool last = pos + length == raw.size();
        // Bit 0 marks the final block and the zero type bits mean stored. The length starts on a
        // byte boundary, so these three bits take a whole byte.
        zlib.push_back(last ? 1 : 0);
        Put16(zlib, static_cast<unsigned>(length));
        // The format requires the length's complement as a check.
        Put16(zlib, static_cast<unsigned>(~length & 0xFFFF));
        zlib.insert(zlib.end(), raw.begin() + static_cast<long>(pos),
                    raw.begin() + static_cast<long>(pos + length));
        pos += length;
        if (last) {
            break;
        }
    }
    // Adler-32 runs over the uncompressed bytes, filter bytes included, not over the blocks.
    // Reducing at every step keeps both sums below 65521, so they fit the two halves of the
    // result.
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    PutBig32(zlib, (b << 16) | a);

    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    PutBig32(header, static_cast<std::uint32_t>(image.size));
    PutBig32(header, static_cast<std::uint32_t>(image.size));
    // Eight bits per channel, colour type 6 for RGBA, then the standard compression and filter
    // methods and no interlacing.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", zlib);
    Chunk(png, "IEND", {});
    return png;
}

// A failed open leaves the stream in a failed state and the write does nothing, so the result
// reports that too.
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    return static_cast<bool>(out);
}

bool WriteSource(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path);
    // The extern declarations come first because a const at namespace scope otherwise has internal
    // linkage, and other sources could not link to the array.
    out << "// Generated by make_icon: icon 128, the bytes of zolvane.ico.\n"
           "#include <cstddef>\n\n"
           "extern const unsigned char kZolvaneIcon[];\n"
           "extern const std::size_t kZolvaneIconSize;\n\n"
           "const unsigned char kZolvaneIcon[] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
        out << (i % 20 == 0 ? "\n    " : " ") << static_cast<unsigned>(bytes[i]) << ",";
    }
    out << "\n};\nconst std::size_t kZolvaneIconSize = sizeof(kZolvaneIcon);\n";
    return static_cast<bool>(out);
}

}  // namespace

// Returns 2 for wrong arguments and 1 at the first file that cannot be written; files finished
// before that stay on disk.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <out.ico> <out.cpp> <png-prefix>\n", argv[0]);
        return 2;
    }
    const std::vector<std::pair<int, int>> entries = {
        {48, 4}, {32, 4},   {24, 4},  {16, 4},  {48, 8},  {32, 8}, {24, 8},
        {16, 8}, {256, 32}, {48, 32}, {32, 32}, {24, 32}, {16, 32}};
    const std::vector<std::uint8_t> ico = Ico(entries);
    if (!WriteFile(argv[1], ico) || !WriteSource(argv[2], ico)) {
        std::fprintf(stderr, "%s: cannot write the icon\n", argv[0]);
        return 1;
    }
    // The PNGs are rendered afresh at the sizes of the 32-bit icon images.
    for (int size : {16, 24, 32, 48, 256}) {
        if (!WriteFile(std::string(argv[3]) + "-" + std::to_string(size) + ".png",
                       Png(Render(size)))) {
            std::fprintf(stderr, "%s: cannot write the PNG of %d pixels\n", argv[0], size);
            return 1;
        }
    }
    return 0;
}
