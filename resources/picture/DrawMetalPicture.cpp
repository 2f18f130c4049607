// Draws the About window's backdrop, a brushed-metal plate, into the PNG file named on the
// command line. It runs at build time; a fixed seed makes every build draw the same picture.
#include <QColor>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr int width = 300;
constexpr int height = 100;
constexpr int brushRadius = 30; // length of a brush stroke, in pixels either side

// One row of grain: white noise smeared along the row, so it shows as long fine strokes.
std::vector<double> brushedRow(std::mt19937& random) {
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> raw(width);
    for (double& value : raw)
        value = noise(random);
    std::vector<double> row(width);
    const double scale = std::sqrt(2.0 * brushRadius + 1.0) / (2.0 * brushRadius + 1.0);
    for (int x = 0; x < width; ++x) {
        double sum = 0;
        for (int dx = -brushRadius; dx <= brushRadius; ++dx)
            sum += raw[(x + dx + width) % width];
        row[x] = sum * scale;
    }
    return row;
}

int channel(double value) {
    return std::clamp(int(std::lround(value)), 0, 255);
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fputs("usage: draw-metal-picture OUTPUT.png\n", stderr);
        return 2;
    }
    std::mt19937 random(20061);
    std::normal_distribution<double> rowShade(0.0, 3.0);
    std::normal_distribution<double> speckle(0.0, 1.2);

    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const std::vector<double> grain = brushedRow(random);
        const double shade = rowShade(random);
        // A soft band of light across the upper third, as from a lamp above the plate.
        const double band = 18.0 * std::exp(-std::pow((y - 32.0) / 28.0, 2.0));
        for (int x = 0; x < width; ++x) {
            const double sheen = 6.0 * std::cos((x - 90.0) / width * 3.14159);
            const double grey = 178.0 + band + sheen + shade + 7.0 * grain[x] + speckle(random);
            image.setPixel(x, y, qRgb(channel(grey - 2), channel(grey), channel(grey + 5)));
        }
    }
    // A bevel: a light top and left edge, a dark bottom and right edge.
    for (int x = 0; x < width; ++x) {
        image.setPixel(x, 0, qRgb(236, 238, 242));
        image.setPixel(x, height - 1, qRgb(112, 114, 120));
    }
    for (int y = 0; y < height; ++y) {
        image.setPixel(0, y, qRgb(226, 228, 232));
        image.setPixel(width - 1, y, qRgb(122, 124, 130));
    }
    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
