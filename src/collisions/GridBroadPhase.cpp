// The grid broad phase: the partners (collidable bodies) are sorted into
// uniform grids over their end positions, one grid per size class of their
// reach (|radius| + travel), and each checking body looks only into the
// cells near its own end position. The grid only proposes pairs; each
// proposed pair is decided by the pair test itself, written as the all-pairs
// search writes it, so the two searches accept exactly the same pairs.
//
// Levels. A partner of reach h belongs to the level of the exponent e with
// 2^(e-1) <= h < 2^e; the level's cells are twice its largest reach across,
// about the pair reach of two of its own bodies, so a query looks into two or
// three cells per axis. Bodies of very different sizes thus sit in grids of
// their own size: a few planets among many pebbles fill a coarse grid of
// their own and do not coarsen the pebbles' grid. The smallest reaches (and zero) share
// the lowest of kGridLevels levels. A level's cells are coarsened when its
// bodies are so spread out that the grid would have more cells than about
// twice its bodies. Partners of infinite or overflowing reach are tested by
// every checking body, and a query whose box covers more cells than its level
// has bodies tests all of them directly: the cost of a body with a huge reach
// is then one pass over the level, never more.
//
// No pair is lost to rounding. Take a pair that the test accepts; on one
// axis let dx = fl(x_i - x_j) be the computed difference of the end
// positions. The computed d^2 is a rounded sum of non-negative terms, so it is
// at least fl(dx * dx); the test gives fl(B * B) > d^2 for the computed bound
// B, and as rounding is monotone, |B| > |dx| = fl(|x_i - x_j|). B is three
// rounded additions of the radii and travels, so |B| is at most their sum in
// absolute values times (1 + 2^-53)^3, which is below (h_i + h_j)(1 + 2^-50)
// for the computed reaches h = fl(|radius| + travel). A query of body i into
// a level uses the half-width q = fl(fl(h_i + H) * (1 + 2^-20)) + 2^-1000,
// with H the level's largest reach: the relative margin 2^-20 exceeds those
// few roundings by far, and the absolute 2^-1000 covers sums in the subnormal
// range where a product loses relative precision; so q > |B| > fl(|x_i - x_j|),
// and by monotone rounding again the real |x_i - x_j| < q. As x_j is a double,
// fl(x_i - q) <= x_j <= fl(x_i + q): j's end position lies in the query box
// as computed. The map from a coordinate to its cell,
// clamp(floor(fl(fl(x - low) * inverseCell))), is monotone as well, so j's
// cell lies within the range of cells visited on every axis, whatever the
// cell size, the origin, the distance from it, or an overflow to infinity
// along the way.
//
// NaN and infinity. A body with a non-finite end position never passes the
// test (its squared distance is infinite or NaN, and bound^2 > inf is false),
// and neither does one with a NaN radius or travel (the bound is NaN); both
// are left out of the grid and skip their queries. An infinite radius or
// travel may pass with every partner; those bodies are tested directly.
#include "collisions/BroadPhase.h"

#include "collisions/CandidateList.h"
#include "util/Parallel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace orrery {
namespace {

// Checking bodies per query task.
constexpr std::size_t kBodiesPerTask = 64;
// The most candidates of one body that its query sorts on the stack.
constexpr std::size_t kSortOnStack = 1024;

// Cells a level may have: about twice its bodies, and at most 2^20 per axis.
constexpr double kCellsPerBody = 2.0;
constexpr double kSpareCells = 8.0;
constexpr double kMaxCellsPerAxis = 1048576.0;
// Cells are at least 2^-1000 across (so that their inverse is finite); a
// level whose cells would have to be larger than 2^1000 is one cell.
constexpr double kSmallestHalfCell = 0x1p-1001;
constexpr double kLargestHalfCell = 0x1p999;

// The margins of the query box (see the argument above).
constexpr double kReachSlack = 1.0 + 0x1p-20;
constexpr double kReachFloor = 0x1p-1000;

// Reaches above this (and infinite ones) are not put in a grid.
constexpr double kLargestGridReach = 0x1p900;

// Exponent markers of partners outside the grid.
constexpr std::int32_t kLeftOut = std::numeric_limits<std::int32_t>::min();  // never passes the test
constexpr std::int32_t kEverywhere = kLeftOut + 1;                           // tested by every body

// Per-exponent slots: the exponents of positive finite doubles (frexp gives
// -1073 to 1024) shifted to start at 1; slot 0 holds zero reaches.
constexpr std::int32_t kExponentOffset = 1074;
constexpr std::size_t kZeroReachSlot = 0;
constexpr std::size_t kExponentSlots = 2099;

bool IsFinite(const Vector3d& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// |radius| + travel: bounds what the body contributes to any pair's bound.
double Reach(double radius, double travel) {
    return std::fabs(radius) + travel;
}

// The pair test of a checking body (sweep = travel + radius, end position e)
// and a partner (radius, travel, end position p), as the all-pairs search
// decides it.
bool PassesBound(double sweep, double ex, double ey, double ez, double radius, double travel, double px, double py,
                 double pz) {
    const double bound = radius + sweep + travel;
    const double dx = ex - px;
    const double dy = ey - py;
    const double dz = ez - pz;
    return bound * bound > dx * dx + dy * dy + dz * dz;
}

double QueryHalfWidth(double reach, double largestReach) {
    return (reach + largestReach) * kReachSlack + kReachFloor;
}

// The cell of a coordinate on one axis, clamped to the grid. Monotone in x;
// NaN (an infinite difference times a zero inverseCell) goes to cell 0, as
// every finite x does then.
std::int32_t CellOf(double x, double low, double inverseCell, std::int32_t cells) {
    const double c = (x - low) * inverseCell;
    if (!(c >= 1.0)) return 0;
    if (c >= static_cast<double>(cells)) return cells - 1;
    return static_cast<std::int32_t>(c);
}

// Chooses the level's cell size: twice its largest reach (a query then looks
// into two or three cells per axis), doubled until the grid has at most
// kCellsPerBody cells per body and 2^20 per axis.
void ChooseCells(GridLevel& level) {
    // Half extents: each difference is of two doubles of one sign or is at
    // most twice the largest double; halving both first keeps it finite.
    const double halfX = level.highX * 0.5 - level.lowX * 0.5;
    const double halfY = level.highY * 0.5 - level.lowY * 0.5;
    const double halfZ = level.highZ * 0.5 - level.lowZ * 0.5;
    const double widest = std::max({halfX, halfY, halfZ});
    const double budget = kCellsPerBody * static_cast<double>(level.entryCount) + kSpareCells;
    level.cellsX = level.cellsY = level.cellsZ = 1;
    level.inverseCell = 0.0;
    if (widest == 0.0) return;

    double halfCell = std::max({level.largestReach, widest * 0x1p-20, kSmallestHalfCell});
    for (; halfCell <= kLargestHalfCell; halfCell *= 2.0) {
        const double nx = std::floor(halfX / halfCell) + 1.0;
        const double ny = std::floor(halfY / halfCell) + 1.0;
        const double nz = std::floor(halfZ / halfCell) + 1.0;
        if (nx <= kMaxCellsPerAxis && ny <= kMaxCellsPerAxis && nz <= kMaxCellsPerAxis && nx * ny * nz <= budget) {
            level.cellsX = static_cast<std::int32_t>(nx);
            level.cellsY = static_cast<std::int32_t>(ny);
            level.cellsZ = static_cast<std::int32_t>(nz);
            level.inverseCell = 0.5 / halfCell;
            return;
        }
    }
}

// One checking body's candidates as list positions, collected on the stack
// and sorted there before they are added, as dense indices, in list order. A
// body with more candidates than fit adds them unsorted, as list positions,
// to be put in order after the search.
class BodyCandidates {
public:
    BodyCandidates(std::int32_t body, broadphase::Batch& batch) : body_(body), batch_(batch) {}

    void Add(std::int32_t position) {
        if (spilled_) {
            batch_.Add(body_, position);
            return;
        }
        if (count_ == kSortOnStack) {
            for (std::size_t c = 0; c < count_; ++c) batch_.Add(body_, positions_[c]);
            batch_.Add(body_, position);
            spilled_ = true;
            return;
        }
        positions_[count_++] = position;
    }

    // Adds the collected candidates; false if they were added unsorted.
    bool Finish(const std::int32_t* partnerIndex) {
        if (spilled_) return false;
        std::sort(positions_, positions_ + count_);
        for (std::size_t c = 0; c < count_; ++c) batch_.Add(body_, partnerIndex[positions_[c]]);
        return true;
    }

private:
    std::int32_t body_;
    broadphase::Batch& batch_;
    std::int32_t positions_[kSortOnStack];
    std::size_t count_ = 0;
    bool spilled_ = false;
};

}  // namespace

void FindCandidatesGrid(const BroadPhaseInput& input, BroadPhaseWorkspace& workspace, CandidateOutput output) {
    output.candidates.clear();
    const std::size_t n = input.end.size();
    const std::size_t partners = input.partners.size();
    const Vector3d* end = input.end.data();
    const Vector3d* start = input.start.data();
    const double* bodyRadius = input.radius.data();
    const std::uint32_t* bodyFlags = input.flags.data();
    const std::int32_t* partnerIndex = input.partners.data();

    // Each partner's size class (the exponent of its reach, or a marker), and
    // per exponent the bounding box, count and largest reach of its bodies.
    // These passes and the sort below are plain loops: each costs a few
    // nanoseconds per partner, less than a parallel region costs on a busy
    // machine for all but the largest scenes.
    workspace.partnerExponent.resize(partners);
    std::int32_t* exponentOf = workspace.partnerExponent.data();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const GridLevel empty{kInf, kInf, kInf, -kInf, -kInf, -kInf, 0.0, 0.0, 1, 1, 1, 0, 0, 0};
    workspace.exponentBoxes.assign(kExponentSlots, empty);
    GridLevel* exponentBoxes = workspace.exponentBoxes.data();
    workspace.everywhere.clear();
    const auto include = [](GridLevel& box, const Vector3d& x, double reach, std::size_t count) {
        box.lowX = std::min(box.lowX, x.x);
        box.lowY = std::min(box.lowY, x.y);
        box.lowZ = std::min(box.lowZ, x.z);
        box.highX = std::max(box.highX, x.x);
        box.highY = std::max(box.highY, x.y);
        box.highZ = std::max(box.highZ, x.z);
        box.largestReach = std::max(box.largestReach, reach);
        box.entryCount += count;
    };
    workspace.partnerTravel.resize(partners);
    double* partnerTravel = workspace.partnerTravel.data();
    for (std::size_t p = 0; p < partners; ++p) {
        const auto j = static_cast<std::size_t>(partnerIndex[p]);
        partnerTravel[p] = Travel(end[j], start[j]);
        const double reach = Reach(bodyRadius[j], partnerTravel[p]);
        std::int32_t exponent = kLeftOut;
        if (!IsFinite(end[j]) || std::isnan(reach)) {
            exponent = kLeftOut;
        } else if (!(reach <= kLargestGridReach)) {
            exponent = kEverywhere;
            workspace.everywhere.push_back(static_cast<std::int32_t>(p));
        } else {
            int e = -kExponentOffset;  // slot 0
            if (reach != 0.0) std::frexp(reach, &e);
            exponent = e;
            include(exponentBoxes[e + kExponentOffset], end[j], reach, 1);
        }
        exponentOf[p] = exponent;
    }

    // The levels: the kGridLevels exponents up to the largest one present;
    // smaller reaches (and zero) go to the lowest.
    std::size_t largestSlot = 0;
    std::size_t smallestSlot = kExponentSlots;
    for (std::size_t slot = kZeroReachSlot + 1; slot < kExponentSlots; ++slot) {
        if (exponentBoxes[slot].entryCount == 0) continue;
        largestSlot = slot;
        smallestSlot = std::min(smallestSlot, slot);
    }
    const std::size_t lowestSlot =
        largestSlot == 0 ? kZeroReachSlot
                         : std::max(smallestSlot, largestSlot + 1 - std::min(largestSlot + 1, kGridLevels));
    const auto levelOf = [lowestSlot](std::int32_t e) -> std::size_t {
        const auto slot = static_cast<std::size_t>(e + kExponentOffset);
        return slot <= lowestSlot ? 0 : slot - lowestSlot;
    };
    for (GridLevel& level : workspace.levels) level = empty;
    for (std::size_t slot = 0; slot < kExponentSlots; ++slot) {
        const GridLevel& box = exponentBoxes[slot];
        if (box.entryCount == 0) continue;
        GridLevel& level = workspace.levels[levelOf(static_cast<std::int32_t>(slot) - kExponentOffset)];
        include(level, {box.lowX, box.lowY, box.lowZ}, box.largestReach, box.entryCount);
        include(level, {box.highX, box.highY, box.highZ}, box.largestReach, 0);
    }

    // Cells of every used level, laid out one level after another.
    workspace.usedLevelCount = 0;
    std::size_t cellCount = 0;
    for (std::size_t l = 0; l < kGridLevels; ++l) {
        GridLevel& level = workspace.levels[l];
        if (level.entryCount == 0) continue;
        ChooseCells(level);
        level.firstCell = cellCount;
        cellCount += static_cast<std::size_t>(level.cellsX) * static_cast<std::size_t>(level.cellsY) *
                     static_cast<std::size_t>(level.cellsZ);
        workspace.usedLevels[workspace.usedLevelCount++] = static_cast<std::uint32_t>(l);
    }
    const GridLevel* levels = workspace.levels.data();

    // Counting sort of the partners by cell, in list order within a cell.
    // cellStart[c] is where cell c's bodies begin; cellStart[c + 1] where
    // they end (the cells of all levels are consecutive).
    workspace.partnerCell.resize(partners);
    std::uint32_t* cellOf = workspace.partnerCell.data();
    workspace.cellStart.assign(cellCount + 1, 0);
    std::uint32_t* cellStart = workspace.cellStart.data();
    std::size_t gridBodies = 0;
    for (std::size_t p = 0; p < partners; ++p) {
        const std::int32_t e = exponentOf[p];
        if (e == kLeftOut || e == kEverywhere) continue;
        const GridLevel& level = levels[levelOf(e)];
        const Vector3d& x = end[static_cast<std::size_t>(partnerIndex[p])];
        const auto cx = static_cast<std::size_t>(CellOf(x.x, level.lowX, level.inverseCell, level.cellsX));
        const auto cy = static_cast<std::size_t>(CellOf(x.y, level.lowY, level.inverseCell, level.cellsY));
        const auto cz = static_cast<std::size_t>(CellOf(x.z, level.lowZ, level.inverseCell, level.cellsZ));
        const auto sx = static_cast<std::size_t>(level.cellsX);
        const auto sy = static_cast<std::size_t>(level.cellsY);
        cellOf[p] = static_cast<std::uint32_t>(level.firstCell + (cz * sy + cy) * sx + cx);
        ++cellStart[cellOf[p] + 1];
        ++gridBodies;
    }
    for (std::size_t c = 0; c < cellCount; ++c) cellStart[c + 1] += cellStart[c];
    for (std::size_t u = 0; u < workspace.usedLevelCount; ++u) {
        GridLevel& level = workspace.levels[workspace.usedLevels[u]];
        level.firstEntry = cellStart[level.firstCell];
    }
    workspace.entryPosition.resize(gridBodies);
    workspace.entryIndex.resize(gridBodies);
    workspace.entryX.resize(gridBodies);
    workspace.entryY.resize(gridBodies);
    workspace.entryZ.resize(gridBodies);
    workspace.entryRadius.resize(gridBodies);
    workspace.entryTravel.resize(gridBodies);
    // The cursor of each cell runs from its start to its end, after which
    // cellStart[c] holds the end of cell c; it is moved back below.
    for (std::size_t p = 0; p < partners; ++p) {
        const std::int32_t e = exponentOf[p];
        if (e == kLeftOut || e == kEverywhere) continue;
        const std::uint32_t k = cellStart[cellOf[p]]++;
        const auto j = static_cast<std::size_t>(partnerIndex[p]);
        workspace.entryPosition[k] = static_cast<std::int32_t>(p);
        workspace.entryIndex[k] = partnerIndex[p];
        workspace.entryX[k] = end[j].x;
        workspace.entryY[k] = end[j].y;
        workspace.entryZ[k] = end[j].z;
        workspace.entryRadius[k] = bodyRadius[j];
        workspace.entryTravel[k] = partnerTravel[p];
    }
    for (std::size_t c = cellCount; c > 0; --c) cellStart[c] = cellStart[c - 1];
    cellStart[0] = 0;

    const std::int32_t* entryPosition = workspace.entryPosition.data();
    const std::int32_t* entryIndex = workspace.entryIndex.data();
    const double* entryX = workspace.entryX.data();
    const double* entryY = workspace.entryY.data();
    const double* entryZ = workspace.entryZ.data();
    const double* entryRadius = workspace.entryRadius.data();
    const double* entryTravel = workspace.entryTravel.data();
    const std::int32_t* everywhere = workspace.everywhere.data();
    const std::size_t everywhereCount = workspace.everywhere.size();
    const std::uint32_t* usedLevels = workspace.usedLevels.data();
    const std::size_t usedLevelCount = workspace.usedLevelCount;

    // The checking bodies in the order of their queries: first those in the
    // grid, by entry, so that consecutive queries look into nearby cells
    // (which stay in the cache) and read their own data in sequence; then
    // the others by index.
    workspace.inGrid.assign(n, 0);
    workspace.gridQueries.clear();
    workspace.otherQueries.clear();
    for (std::size_t k = 0; k < gridBodies; ++k) {
        const auto j = static_cast<std::size_t>(entryIndex[k]);
        workspace.inGrid[j] = 1;
        if (bodyFlags[j] & flag::ChecksCollisions) workspace.gridQueries.push_back(static_cast<std::uint32_t>(k));
    }
    for (std::size_t i = 0; i < n; ++i) {
        if ((bodyFlags[i] & flag::ChecksCollisions) && !workspace.inGrid[i]) {
            workspace.otherQueries.push_back(static_cast<std::uint32_t>(i));
        }
    }
    const std::uint32_t* gridQueries = workspace.gridQueries.data();
    const std::uint32_t* otherQueries = workspace.otherQueries.data();
    const std::size_t gridQueryCount = workspace.gridQueries.size();
    const std::size_t otherQueryCount = workspace.otherQueries.size();

    // One checking body's query: its candidates level by level and cell by
    // cell, then among the partners of unbounded reach; then in list order.
    workspace.spilled.assign(n, 0);
    std::uint8_t* spilled = workspace.spilled.data();
    const auto query = [=](std::int32_t self, bool lowerOnly, double ex, double ey, double ez, double radius,
                           double travelled, broadphase::Batch& batch) {
        const double reach = Reach(radius, travelled);
        const double sweep = travelled + radius;

        // The pair test on the grid's entries first to last. A body that
        // checks and can be hit pairs only with lower indices; no body pairs
        // with itself.
        const std::int32_t highest = lowerOnly ? self - 1 : std::numeric_limits<std::int32_t>::max();
        BodyCandidates found(self, batch);
        const auto test = [=, &found](std::size_t first, std::size_t last) {
            for (std::size_t k = first; k < last; ++k) {
                const std::int32_t j = entryIndex[k];
                if (j > highest || j == self) continue;
                if (PassesBound(sweep, ex, ey, ez, entryRadius[k], entryTravel[k], entryX[k], entryY[k], entryZ[k])) {
                    found.Add(entryPosition[k]);
                }
            }
        };

        for (std::size_t u = 0; u < usedLevelCount; ++u) {
            const GridLevel& level = levels[usedLevels[u]];
            const double half = QueryHalfWidth(reach, level.largestReach);
            const double loX = ex - half;
            const double hiX = ex + half;
            const double loY = ey - half;
            const double hiY = ey + half;
            const double loZ = ez - half;
            const double hiZ = ez + half;
            if (hiX < level.lowX || loX > level.highX || hiY < level.lowY || loY > level.highY ||
                hiZ < level.lowZ || loZ > level.highZ) {
                continue;
            }
            const std::int32_t x0 = CellOf(loX, level.lowX, level.inverseCell, level.cellsX);
            const std::int32_t x1 = CellOf(hiX, level.lowX, level.inverseCell, level.cellsX);
            const std::int32_t y0 = CellOf(loY, level.lowY, level.inverseCell, level.cellsY);
            const std::int32_t y1 = CellOf(hiY, level.lowY, level.inverseCell, level.cellsY);
            const std::int32_t z0 = CellOf(loZ, level.lowZ, level.inverseCell, level.cellsZ);
            const std::int32_t z1 = CellOf(hiZ, level.lowZ, level.inverseCell, level.cellsZ);
            const std::uint64_t boxCells = static_cast<std::uint64_t>(x1 - x0 + 1) *
                                           static_cast<std::uint64_t>(y1 - y0 + 1) *
                                           static_cast<std::uint64_t>(z1 - z0 + 1);
            if (boxCells > level.entryCount) {
                // The box covers more cells than the level has bodies: test
                // them all.
                test(level.firstEntry, level.firstEntry + level.entryCount);
                continue;
            }
            const auto sx = static_cast<std::size_t>(level.cellsX);
            const auto sy = static_cast<std::size_t>(level.cellsY);
            for (auto z = static_cast<std::size_t>(z0); z <= static_cast<std::size_t>(z1); ++z) {
                for (auto y = static_cast<std::size_t>(y0); y <= static_cast<std::size_t>(y1); ++y) {
                    // A row's cells x0 to x1 are consecutive, and so are their bodies.
                    const std::size_t row = level.firstCell + (z * sy + y) * sx;
                    test(cellStart[row + static_cast<std::size_t>(x0)],
                         cellStart[row + static_cast<std::size_t>(x1) + 1]);
                }
            }
        }

        for (std::size_t w = 0; w < everywhereCount; ++w) {
            const std::int32_t p = everywhere[w];
            const std::int32_t j = partnerIndex[p];
            if (j > highest || j == self) continue;
            const auto jj = static_cast<std::size_t>(j);
            if (PassesBound(sweep, ex, ey, ez, bodyRadius[jj], partnerTravel[p], end[jj].x, end[jj].y, end[jj].z)) {
                found.Add(p);
            }
        }
        if (!found.Finish(partnerIndex)) spilled[self] = 1;
    };

    const std::size_t gridTasks = (gridQueryCount + kBodiesPerTask - 1) / kBodiesPerTask;
    const std::size_t tasks = gridTasks + (otherQueryCount + kBodiesPerTask - 1) / kBodiesPerTask;
    const auto work = static_cast<std::int64_t>(gridQueryCount + otherQueryCount) * 64;
    const auto search = [=](std::size_t task, broadphase::Batch& batch) {
        if (task < gridTasks) {
            // Bodies in the grid: collidable, with finite end positions and
            // reaches; their data is the entry's.
            const std::size_t first = task * kBodiesPerTask;
            const std::size_t last = std::min(gridQueryCount, first + kBodiesPerTask);
            for (std::size_t q = first; q < last; ++q) {
                const std::size_t k = gridQueries[q];
                query(entryIndex[k], true, entryX[k], entryY[k], entryZ[k], entryRadius[k], entryTravel[k], batch);
            }
            return;
        }
        const std::size_t first = (task - gridTasks) * kBodiesPerTask;
        const std::size_t last = std::min(otherQueryCount, first + kBodiesPerTask);
        for (std::size_t q = first; q < last; ++q) {
            const std::size_t i = otherQueries[q];
            const Vector3d& e = end[i];
            const double travelled = Travel(e, start[i]);
            if (!IsFinite(e) || std::isnan(Reach(bodyRadius[i], travelled))) continue;
            query(static_cast<std::int32_t>(i), (bodyFlags[i] & flag::Collidable) != 0, e.x, e.y, e.z, bodyRadius[i],
                  travelled, batch);
        }
    };
    broadphase::CollectCandidates(n, tasks, work, output, workspace.candidateStart, workspace.ordered, search);

    // Put the candidates of the bodies that had too many for the stack in
    // list order, and turn their list positions into dense indices.
    // candidateStart[i] is where body i's candidates end.
    workspace.spilledBodies.clear();
    for (std::size_t i = 0; i < n; ++i) {
        if (spilled[i]) workspace.spilledBodies.push_back(static_cast<std::int32_t>(i));
    }
    if (workspace.spilledBodies.empty()) return;
    CandidatePair* pairs = output.candidates.data();
    const std::size_t* candidateEnd = workspace.candidateStart.data();
    const std::int32_t* spilledBodies = workspace.spilledBodies.data();
    ParallelForHeavy(HeavyLoop::BroadPhase, static_cast<std::int64_t>(workspace.spilledBodies.size()),
                     static_cast<std::int64_t>(workspace.spilledBodies.size() * kSortOnStack), [=](std::int64_t s) {
                         const auto i = static_cast<std::size_t>(spilledBodies[s]);
                         CandidatePair* begin = pairs + (i == 0 ? 0 : candidateEnd[i - 1]);
                         CandidatePair* stop = pairs + candidateEnd[i];
                         std::sort(begin, stop, [](const CandidatePair& a, const CandidatePair& b) {
                             return a.partner < b.partner;
                         });
                         for (CandidatePair* c = begin; c != stop; ++c) c->partner = partnerIndex[c->partner];
                     });
}

}  // namespace orrery
