#include "SampleScene.h"

#include <algorithm>
#include <cmath>

namespace samplescene {

namespace {

constexpr double pi = 3.14159265358979323846;

Vec3 operator+(Vec3 a, Vec3 b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3 operator-(Vec3 a, Vec3 b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 operator*(Vec3 a, double s)
{
    return {a.x * s, a.y * s, a.z * s};
}
double dot(Vec3 a, Vec3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3 cross(Vec3 a, Vec3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec3 normalized(Vec3 a)
{
    return a * (1.0 / std::sqrt(dot(a, a)));
}

// SplitMix64 finaliser: a well-mixed 64-bit hash of a counter.
std::uint64_t mix(std::uint64_t z)
{
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Uniform in (0, 1]: never 0, so that its logarithm is finite.
double unitInterval(std::uint64_t h)
{
    return (double(h >> 11) + 1.0) * (1.0 / 9007199254740992.0);
}

// Value noise on the integer lattice of 3-D space, smoothly interpolated, in [0, 1].
double latticeValue(long long x, long long y, long long z, std::uint64_t salt)
{
    std::uint64_t h = mix(salt ^ std::uint64_t(x));
    h = mix(h ^ std::uint64_t(y));
    h = mix(h ^ std::uint64_t(z));
    return double(h >> 11) * (1.0 / 9007199254740992.0);
}

double valueNoise(Vec3 p, std::uint64_t salt)
{
    const double fx = std::floor(p.x), fy = std::floor(p.y), fz = std::floor(p.z);
    const long long ix = (long long)fx, iy = (long long)fy, iz = (long long)fz;
    auto fade = [](double t) { return t * t * (3 - 2 * t); };
    const double tx = fade(p.x - fx), ty = fade(p.y - fy), tz = fade(p.z - fz);
    auto lerp = [](double a, double b, double t) { return a + (b - a) * t; };
    double c[2][2];
    for (int dz = 0; dz < 2; ++dz)
        for (int dy = 0; dy < 2; ++dy)
            c[dz][dy] = lerp(latticeValue(ix, iy + dy, iz + dz, salt),
                             latticeValue(ix + 1, iy + dy, iz + dz, salt), tx);
    return lerp(lerp(c[0][0], c[0][1], ty), lerp(c[1][0], c[1][1], ty), tz);
}

// Four octaves of value noise, in [0, 1].
double fractalNoise(Vec3 p, std::uint64_t salt)
{
    double sum = 0, weight = 0.5, total = 0;
    for (int octave = 0; octave < 4; ++octave) {
        sum += weight * valueNoise(p, salt + std::uint64_t(octave));
        total += weight;
        weight *= 0.5;
        p = p * 2.03;
    }
    return sum / total;
}

// 1 away from the texture's grid lines, falling to 0 on them (lines every 15 degrees of
// longitude and latitude, a little under one degree wide).
double gridFactor(Vec3 n)
{
    const double degrees = 180.0 / pi;
    const double lon = std::atan2(n.x, n.z) * degrees;
    const double lat = std::asin(std::clamp(n.y, -1.0, 1.0)) * degrees;
    auto distanceToLine = [](double angle) {
        const double r = std::fmod(std::fabs(angle), 15.0);
        return std::min(r, 15.0 - r);
    };
    // Longitude lines crowd towards the poles: measure them along the parallel.
    const double dLon = distanceToLine(lon) * std::cos(lat / degrees);
    const double d = std::min(dLon, distanceToLine(lat));
    return std::clamp((d - 0.25) / 0.5, 0.0, 1.0);
}

struct Rgb {
    double r, g, b;
};

Rgb subjectRadiance(const Scene& scene, Vec3 n)
{
    const double mottle = fractalNoise(n * 5.0, 17);
    const double speckle = valueNoise(n * 60.0, 91);
    const double grid = 0.35 + 0.65 * gridFactor(n);
    const double shade = grid * (0.72 + 0.28 * mottle) * (0.93 + 0.07 * speckle);
    const Lighting& l = scene.lighting;
    const double light = l.ambient + l.key * std::max(0.0, dot(n, normalized(l.towardsLight)));
    return {0.86 * shade * light, 0.62 * shade * light, 0.47 * shade * light};
}

// The backdrop depends only on the viewing direction, like a distant cloth.
Rgb backdropRadiance(const Scene& scene, Vec3 direction)
{
    const double weave = fractalNoise(direction * 9.0, 5);
    const double level = scene.lighting.backdrop * (0.75 + 0.5 * weave);
    return {0.85 * level, 0.92 * level, 1.0 * level};
}

}  // namespace

Scene turntableScene(unsigned count, unsigned width, unsigned height)
{
    Scene scene;
    const double distance = 3.2;
    const double elevation = 15.0 * pi / 180.0;
    for (unsigned k = 0; k < count; ++k) {
        const double azimuth = 2.0 * pi * k / std::max(count, 1u);
        Camera c;
        c.position = {distance * std::cos(elevation) * std::sin(azimuth),
                      distance * std::sin(elevation),
                      -distance * std::cos(elevation) * std::cos(azimuth)};
        const Vec3 z = normalized(Vec3{} - c.position);
        const Vec3 x = normalized(cross(Vec3{0, -1, 0}, z));
        const Vec3 y = cross(z, x);
        const Vec3 rows[3] = {x, y, z};
        for (int r = 0; r < 3; ++r) {
            c.rotation[r][0] = rows[r].x;
            c.rotation[r][1] = rows[r].y;
            c.rotation[r][2] = rows[r].z;
        }
        c.focal = double(height);
        c.cx = width / 2.0;
        c.cy = height / 2.0;
        c.width = width;
        c.height = height;
        scene.cameras.push_back(c);
    }
    return scene;
}

std::vector<float> renderView(const Scene& scene, std::size_t camera)
{
    const Camera& c = scene.cameras.at(camera);
    const Vec3 ax{c.rotation[0][0], c.rotation[0][1], c.rotation[0][2]};
    const Vec3 ay{c.rotation[1][0], c.rotation[1][1], c.rotation[1][2]};
    const Vec3 az{c.rotation[2][0], c.rotation[2][1], c.rotation[2][2]};
    const double r = scene.subject.radius;
    std::vector<float> out(std::size_t(c.width) * c.height * 3);

#pragma omp parallel for schedule(static)
    for (long long row = 0; row < (long long)c.height; ++row) {
        for (unsigned col = 0; col < c.width; ++col) {
            const Vec3 d = normalized(ax * ((col + 0.5 - c.cx) / c.focal) +
                                      ay * ((row + 0.5 - c.cy) / c.focal) + az);
            const Vec3 o = c.position;  // the subject sits at the origin
            const double b = dot(o, d);
            const double nearest2 = std::max(0.0, dot(o, o) - b * b);
            const double nearest = std::sqrt(nearest2);
            // Signed distance in pixels from the subject's silhouette (positive inside), so
            // that the outline is smooth instead of stair-stepped.
            const double edgePixels = (r - nearest) * c.focal / std::max(-b, 1e-9);
            const double coverage = std::clamp(0.5 + edgePixels, 0.0, 1.0);

            Rgb colour = backdropRadiance(scene, d);
            if (coverage > 0) {
                const double disc = std::max(0.0, r * r - nearest2);
                const double t = -b - std::sqrt(disc);
                const Vec3 n = normalized(o + d * t);
                const Rgb s = subjectRadiance(scene, n);
                colour = {colour.r + (s.r - colour.r) * coverage,
                          colour.g + (s.g - colour.g) * coverage,
                          colour.b + (s.b - colour.b) * coverage};
            }
            float* px = &out[(std::size_t(row) * c.width + col) * 3];
            px[0] = float(colour.r);
            px[1] = float(colour.g);
            px[2] = float(colour.b);
        }
    }
    return out;
}

std::vector<std::uint16_t> exposeMosaic(const std::vector<float>& radiance, unsigned width,
                                        unsigned height, const Sensor& sensor, std::uint64_t seed,
                                        std::uint64_t image)
{
    std::vector<std::uint16_t> mosaic(std::size_t(width) * height);
    const double range = double(sensor.whiteLevel) - double(sensor.blackLevel);
    const std::uint64_t key = mix(mix(seed) ^ image);

#pragma omp parallel for schedule(static)
    for (long long row = 0; row < (long long)height; ++row) {
        for (unsigned col = 0; col < width; ++col) {
            const std::size_t i = std::size_t(row) * width + col;
            // RGGB: red at (even, even), blue at (odd, odd), green elsewhere.
            const int channel = (row & 1) + (col & 1);
            const double signal =
                std::max(0.0, double(radiance[i * 3 + channel]) * sensor.neutral[channel] * range);
            const double sigma =
                std::sqrt(signal / sensor.electronsPerUnit + sensor.readNoise * sensor.readNoise);
            const std::uint64_t h = mix(key ^ (std::uint64_t(i) * 2));
            const double u1 = unitInterval(h);
            const double u2 = unitInterval(mix(h ^ 0xA5A5A5A5A5A5A5A5ull));
            const double gauss = std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * pi * u2);
            const double value = std::round(sensor.blackLevel + signal + sigma * gauss);
            mosaic[i] = std::uint16_t(std::clamp(value, 0.0, double(sensor.whiteLevel)));
        }
    }
    return mosaic;
}

}  // namespace samplescene
