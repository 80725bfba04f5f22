#pragma once
#include "DuplicateFinder.h"

#include <QList>
#include <QSet>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

// Image files that look alike, by the distance of their feature prints.
namespace SimilarPhotos {

// Lowercase extensions taken as images.
const QSet<QString>& extensions();

// Groups of alike photos below `folder` (at most `limit` photos examined): each group is one seed
// photo, the largest first, with its direct neighbours closer than `threshold`. The most wasteful
// group first; empty when the folder cannot be read or the search was cancelled.
QList<DuplicateGroup> find(const QString& folder, float threshold, int limit, ScanProgress& progress);

// One feature print per photo, none where the picture cannot be decoded; computed in parallel.
std::vector<std::optional<std::vector<float>>> featureVectors(const QList<DupFile>& photos,
                                                              ScanProgress& progress);

// Index pairs (i, j), i < j, of vectors closer than `threshold`, by i then j. None when fewer than two
// vectors, lengths differ, or the search was cancelled.
std::vector<std::pair<int, int>> closePairs(const std::vector<std::vector<float>>& vectors, float threshold,
                                            ScanProgress& progress);

// The dot products of the `chosen` rows of an n × d row-major matrix with every row, into `product`
// (chosen.size() × n, row-major): one matrix product, its columns split across `threads`.
void blockProducts(const float* rows, int n, int d, const std::vector<int>& chosen, std::vector<float>& product,
                   int threads);

// The groups of `photos` (the k-th vector belongs to the k-th photo): seeds by size, largest first,
// each taking its neighbours not yet taken. The same groups as building every pair first, but the
// pairs are never all held at once: memory stays linear in the number of photos.
QList<DuplicateGroup> group(const QList<DupFile>& photos, const std::vector<std::vector<float>>& vectors,
                            float threshold, ScanProgress& progress);

} // namespace SimilarPhotos
