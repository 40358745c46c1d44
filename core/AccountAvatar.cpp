/*
 * Draws the square avatar that stands for an account in lists. Everything is derived from one key
 * text, the issuer or else the name: it is split into words by grapheme, and those words pick a
 * brand colour (or a hashed palette colour), a bundled SVG logo and up to two initials. `paint`
 * combines these into a tinted rounded tile with either the logo, a ringed-initials mark for a
 * known service without a shipped logo, or plain initials. The keyword tables are fixed at compile
 * time, and rendered logos are shared across threads through a mutex-guarded cache.
 */
#include "core/AccountAvatar.h"

#include "core/Text.h"
#include "platform/look/Style.h"

#include <QCache>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QPainterPath>
#include <QSet>
#include <QSvgRenderer>
#include <QtMath>
#include <array>
#include <cstdint>
#include <utility>

namespace AccountAvatar {

namespace {

// A keyword matched against whole lowercased words of the key, with the tile and logo colour as
// RGB components from 0 to 1.
struct BrandColor {
    const char* keyword;
    double red, green, blue;
};

// Order matters: the first keyword found among a key's words wins.
constexpr std::array<BrandColor, 25> brandColors{{
    {"github", 0.38, 0.42, 0.48},    {"google", 0.26, 0.52, 0.96},    {"gmail", 0.92, 0.26, 0.21},
    {"apple", 0.46, 0.46, 0.50},     {"microsoft", 0.00, 0.47, 0.83}, {"amazon", 0.86, 0.53, 0.07},
    {"aws", 0.86, 0.53, 0.07},       {"facebook", 0.26, 0.40, 0.70},  {"meta", 0.26, 0.40, 0.70},
    {"instagram", 0.80, 0.24, 0.55}, {"x", 0.40, 0.42, 0.46},         {"twitter", 0.11, 0.63, 0.95},
    {"dropbox", 0.10, 0.44, 0.94},   {"stripe", 0.39, 0.36, 0.96},    {"binance", 0.78, 0.58, 0.06},
    {"coinbase", 0.16, 0.38, 0.92},  {"bybit", 0.90, 0.55, 0.10},     {"kucoin", 0.13, 0.68, 0.55},
    {"paypal", 0.10, 0.36, 0.66},    {"discord", 0.35, 0.40, 0.95},   {"steam", 0.30, 0.38, 0.50},
    {"epic", 0.42, 0.44, 0.48},      {"nvidia", 0.35, 0.58, 0.10},    {"sony", 0.38, 0.40, 0.46},
    {"telegram", 0.15, 0.63, 0.90},
}};

// Fallback colours for keys with no brand keyword, chosen by the key's hash modulo the palette's
// size of 10.
constexpr std::array<std::array<double, 3>, 10> palette{{
    {0.20, 0.45, 0.90},
    {0.35, 0.34, 0.84},
    {0.56, 0.27, 0.68},
    {0.83, 0.24, 0.55},
    {0.85, 0.23, 0.23},
    {0.90, 0.49, 0.13},
    {0.60, 0.40, 0.20},
    {0.13, 0.55, 0.33},
    {0.11, 0.53, 0.56},
    {0.30, 0.42, 0.55},
}};

// Every keyword here maps to an asset named "logo_" plus the keyword, unless `logoRenames` gives
// another name.
constexpr const char* logoKeywords[] = {
    "1password",   "airbnb",     "aliexpress", "amd",          "apple",       "asana",
    "atlassian",   "auth0",      "binance",    "bitbucket",    "bitwarden",   "booking",
    "box",         "cisco",      "cloudflare", "cloudinary",   "coinbase",    "confluence",
    "dashlane",    "datadog",    "debian",     "digitalocean", "discord",     "docker",
    "dropbox",     "duo",        "ea",         "ebay",         "epic",        "epicgames",
    "etsy",        "expressvpn", "facebook",   "fastly",       "fedora",      "figma",
    "firebase",    "fly",        "gandi",      "ghost",        "gitea",       "github",
    "gitlab",      "gmail",      "godaddy",    "google",       "grab",        "grafana",
    "hbo",         "huawei",     "icloud",     "instagram",    "intel",       "jira",
    "kubernetes",  "kucoin",     "lastpass",   "lg",           "linear",      "lyft",
    "mailchimp",   "mailgun",    "mastodon",   "medium",       "messenger",   "meta",
    "mongodb",     "mullvad",    "mysql",      "name",         "namecheap",   "netflix",
    "netlify",     "nordvpn",    "notion",     "npm",          "nvidia",      "okta",
    "okx",         "patreon",    "paypal",     "pinterest",    "planetscale", "playstation",
    "porkbun",     "postgresql", "proton",     "protonmail",   "protonvpn",   "railway",
    "raspberrypi", "reddit",     "redis",      "render",       "revolut",     "riot",
    "roblox",      "samsung",    "sentry",     "shopify",      "signal",      "snapchat",
    "sony",        "spotify",    "square",     "squarespace",  "steam",       "stripe",
    "substack",    "supabase",   "surfshark",  "telegram",     "tesla",       "tiktok",
    "trello",      "trezor",     "tumblr",     "twitch",       "twitchtv",    "twitter",
    "uber",        "ubisoft",    "ubuntu",     "vercel",       "vultr",       "webflow",
    "whatsapp",    "wise",       "wix",        "wordpress",    "x",           "xiaomi",
    "youtube",     "zoho",       "zoom",
};
static_assert(std::size(logoKeywords) == 135);

// Keywords whose logo is filed under another name.
constexpr std::pair<const char*, const char*> logoRenames[] = {
    {"booking", "logo_bookingdotcom"}, {"duo", "logo_cisco"},
    {"epic", "logo_epicgames"},        {"fly", "logo_flydotio"},
    {"gmail", "logo_google"},          {"name", "logo_namecheap"},
    {"protonmail", "logo_proton"},     {"riot", "logo_riotgames"},
    {"twitchtv", "logo_twitch"},       {"twitter", "logo_x"},
};

// Built once, thread-safely (function-local statics), and never changed.
const QHash<QString, QString>& logoTable() {
    // Renames are inserted after the plain entries, so QHash::insert replaces them: "twitter" ends
    // up as "logo_x", not "logo_twitter".
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        for (const char* keyword : logoKeywords)
            t.insert(QLatin1String(keyword), QLatin1String("logo_") + QLatin1String(keyword));
        for (const auto& [keyword, asset] : logoRenames)
            t.insert(QLatin1String(keyword), QLatin1String(asset));
        return t;
    }();
    return table;
}

QColor rgb(double red, double green, double blue) {
    return QColor::fromRgbF(red, green, blue);
}

// Letters in the wide sense: Qt's letter and number categories, plus the
// enclosed Latin letters, which Unicode counts as alphabetic symbols.
bool isWordCharacter(char32_t c) {
    return QChar::isLetterOrNumber(c) || (c >= 0x24B6 && c <= 0x24E9) ||
           (c >= 0x1F130 && c <= 0x1F149) || (c >= 0x1F150 && c <= 0x1F169) ||
           (c >= 0x1F170 && c <= 0x1F189);
}

QString firstGrapheme(const QString& word) {
    QString first;
    // Only the first grapheme is wanted, so the callback records it and returns false, where
    // `words` returns true to walk the whole text.
    Text::forEachGrapheme(word, [&first](QStringView grapheme) {
        first = grapheme.toString();
        return false;
    });
    return first;
}

// djb2 over the UTF-8 bytes, in the wrapping signed 64-bit arithmetic of the
// original design. Unsigned arithmetic gives the same bits without undefined
// overflow; the conversion back to signed is exact two's complement in C++20.
std::int64_t djb2(const QString& key) {
    // Worked example: for the key "a" (byte 97), h = 5381 × 33 + 97 = 177670, which `paletteIndex`
    // turns into 177670 mod 10 = 0.
    std::uint64_t h = 5381;
    for (const char byte : key.toUtf8())
        h = h * 33 + static_cast<unsigned char>(byte);
    return static_cast<std::int64_t>(h);
}

// The magnitude is taken as unsigned, so −2^63 has the magnitude 2^63 and
// index 9223372036854775808 mod 10 = 8, where a signed abs() would overflow.
int paletteIndex(std::int64_t h) {
    const std::uint64_t magnitude =
        h < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(h) : static_cast<std::uint64_t>(h);
    return int(magnitude % 10);
}

// Rendered logos by asset, pixel size and colour: a list repaints its
// avatars often, and an SVG is parsed and rasterised once per combination.
QCache<QString, QImage>& logoCache() {
    // The cost limit of 256 with the default cost of one per insert keeps at most 256 images; the
    // cache owns each inserted QImage and evicts the least recently used.
    static QCache<QString, QImage> cache(256);
    return cache;
}

QMutex& logoCacheMutex() {
    static QMutex mutex;
    return mutex;
}

// The logo image, if the application carries one, as a template: its own
// colours are ignored and its shape is filled with `color`, scaled to fit
// `box` with its aspect ratio kept.
std::optional<QImage> logoImage(const QString& asset, const QSizeF& box, qreal ratio,
                                const QColor& color) {
    // The logo is rendered at device pixels: a 40×40 box at ratio 2 becomes an 80×80 target, and
    // an empty target yields no logo.
    const QSize target = (box * ratio).toSize();
    if (target.isEmpty()) return std::nullopt;
    // Colour and ratio are part of the key because both change the pixels; the same asset in
    // another brand colour or on another screen is cached separately.
    const QString key = QStringLiteral("%1 %2x%3 %4 %5")
                            .arg(asset)
                            .arg(target.width())
                            .arg(target.height())
                            .arg(color.rgba())
                            .arg(ratio);
    {
        const QMutexLocker lock(&logoCacheMutex());
        if (const QImage* cached = logoCache().object(key)) return *cached;
    }

    // The lock is not held while rendering, so two threads may render the same key at once; the
    // later insert replaces the earlier, equal image.
    const QString path = QStringLiteral(":/logos/") + asset + QStringLiteral(".svg");
    if (!QFile::exists(path)) return std::nullopt;
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) return std::nullopt;
    const QSizeF natural = renderer.viewBoxF().size();
    // A viewBox with no size falls back to the target itself; the result is never smaller than
    // 1×1, so the QImage is never empty.
    const QSize fitted = (natural.isEmpty() ? QSizeF(target) : natural)
                             .scaled(QSizeF(target), Qt::KeepAspectRatio)
                             .toSize()
                             .expandedTo(QSize(1, 1));
    QImage image(fitted, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter draw(&image);
        draw.setRenderHint(QPainter::Antialiasing);
        renderer.render(&draw, QRectF(QPointF(0, 0), QSizeF(fitted)));
        // SourceIn keeps the alpha that the SVG drew and replaces every colour with `color`, so
        // only the logo's shape remains, in a single colour.
        draw.setCompositionMode(QPainter::CompositionMode_SourceIn);
        draw.fillRect(image.rect(), color);
    }
    // Marking the image with the ratio makes its device-independent size equal to the box again,
    // which is what `paint` uses to centre it.
    image.setDevicePixelRatio(ratio);

    const QMutexLocker lock(&logoCacheMutex());
    logoCache().insert(key, new QImage(image));
    return image;
}

QFont initialsFont(qreal pixelSize) {
    QFont font = Style::font(Style::TextStyle::body, QFont::DemiBold, false, true);
    // Rounding can give zero for tiny avatars, and a pixel size below 1 is not usable, hence the
    // floor of 1.
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    return font;
}

} // namespace

QString keyText(const Account& account) {
    // An empty issuer falls back to the account name, so either field alone is enough to produce
    // initials and a colour.
    return account.issuer.isEmpty() ? account.name : account.issuer;
}

QStringList words(const QString& text) {
    QStringList result;
    QString current;
    // Any non-word grapheme ends the current word, so "x.com" gives ["x", "com"] and runs of
    // separators produce no empty words.
    Text::forEachGrapheme(text, [&](QStringView grapheme) {
        if (isWordCharacter(Text::firstCodePoint(grapheme))) {
            current += grapheme;
        } else if (!current.isEmpty()) {
            result.append(current);
            current.clear();
        }
        return true;
    });
    if (!current.isEmpty()) result.append(current);
    return result;
}

QString initials(const Account& account) {
    const QStringList all = words(keyText(account));
    // A key with no letters or numbers at all, such as "--", shows "?".
    if (all.isEmpty()) return QStringLiteral("?");
    QString letters;
    // At most the first two words contribute: "my bank account" becomes "MB", and "x.com" becomes
    // "XC".
    for (qsizetype i = 0; i < qMin<qsizetype>(2, all.size()); ++i)
        letters += firstGrapheme(all[i]);
    return letters.toUpper();
}

QColor brandColor(const Account& account) {
    // Matching and hashing both use the lowercased key, so "GitHub" and "github" always get the
    // same colour.
    const QString key = Text::lowercased(keyText(account));
    const QStringList keyWords = words(key);
    const QSet<QString> present(keyWords.cbegin(), keyWords.cend());
    // Table order decides among several keywords: a key "gmail google" gets Google's colour
    // because "google" comes earlier in `brandColors`.
    for (const BrandColor& brand : brandColors) {
        if (present.contains(QLatin1String(brand.keyword)))
            return rgb(brand.red, brand.green, brand.blue);
    }
    // The hash covers the whole lowercased key, punctuation included, so "my bank" and "my-bank"
    // may land on different palette colours.
    const auto& [red, green, blue] = palette[std::size_t(paletteIndex(djb2(key)))];
    return rgb(red, green, blue);
}

std::optional<QString> logoAssetName(const Account& account) {
    const QHash<QString, QString>& table = logoTable();
    // Unlike `brandColor`, the key's own word order decides here: the first word with a logo entry
    // wins. Keys such as "aws" get a brand colour but no logo.
    for (const QString& word : words(Text::lowercased(keyText(account)))) {
        const auto found = table.constFind(word);
        if (found != table.constEnd()) return *found;
    }
    return std::nullopt;
}

QStringList logoAssetNames() {
    // Several keywords share one asset, such as "google" and "gmail", so duplicates are removed to
    // list each asset once.
    QStringList names = logoTable().values();
    names.sort();
    names.removeDuplicates();
    return names;
}

void paint(QPainter& painter, const QRectF& square, const Account& account) {
    const qreal size = qMin(square.width(), square.height());
    if (size <= 0) return;
    // The tile is the largest square centred in `square`; a 100×60 rect gives a 60×60 tile, and an
    // empty rect draws nothing.
    const QRectF frame(square.center().x() - size / 2, square.center().y() - size / 2, size, size);
    const QColor brand = brandColor(account);

    // save/restore leaves the caller's pen, brush, font and hints as they were, since the branches
    // below change all of them.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::TextAntialiasing);

    QColor background = brand;
    background.setAlphaF(0.16f);
    QPainterPath tile;
    tile.addRoundedRect(frame, size * 0.28, size * 0.28);
    painter.fillPath(tile, background);

    if (const auto asset = logoAssetName(account)) {
        // The logo box is inset by 24% on each side: a 100-pixel tile gives a 52×52 box.
        const QRectF box = frame.adjusted(size * 0.24, size * 0.24, -size * 0.24, -size * 0.24);
        // Painting onto a painter without a device falls back to ratio 1.
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        if (const auto image = logoImage(*asset, box.size(), ratio, brand)) {
            const QSizeF shown = image->deviceIndependentSize();
            painter.drawImage(
                QRectF(box.center() - QPointF(shown.width(), shown.height()) / 2, shown), *image);
        } else {
            // A known service whose logo does not ship gets a neutral mark
            // of our own: its initials inside a thin ring, which keeps it
            // apart from the plain initials of unknown services.
            const QRectF ring = box.adjusted(-size * 0.04, -size * 0.04, size * 0.04, size * 0.04);
            // At size 100, the ring grows the box by 4 to 60×60 with a 4-pixel pen, and is then
            // inset by half the pen so the stroke stays inside the ring rect.
            const qreal line = qMax(1.0, size * 0.04);
            painter.setPen(QPen(brand, line));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(ring.adjusted(line / 2, line / 2, -line / 2, -line / 2));
            const QString text = initials(account);
            // Two initials get 20% of the tile and one initial 26%, so either fits inside the
            // ring; plain initials below use 40%.
            painter.setFont(initialsFont(size * (text.size() > 1 ? 0.2 : 0.26)));
            painter.drawText(ring, Qt::AlignCenter, text);
        }
    } else {
        painter.setPen(brand);
        painter.setFont(initialsFont(size * 0.4));
        painter.drawText(frame, Qt::AlignCenter, initials(account));
    }
    painter.restore();
}

} // namespace AccountAvatar
