#pragma once
// A photo library that lets the program in and holds no images: a test's own search stands in for
// them, and every deletion it is handed stays.
#include "Platform/PhotoLibrary.h"

class OpenLibrary : public Platform::PhotoLibrary {
  public:
    bool requestAuthorization() override { return true; }
    void enumerateImages(const std::function<bool(const Platform::PhotoAsset&)>&) override {}
    QList<Platform::PhotoResource> resources(const QString&) override { return {}; }
    QImage requestImage(const QString&, qreal) override { return {}; }
    Platform::PhotoChange deleteImages(const QStringList& ids) override { return {{}, ids, {}}; }
};
