#include "harness/flight_watch.h"

#include "harness/between_ticks.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>

namespace tarvick::e2e {

namespace {

using namespace std::chrono_literals;
using Kind = ScreenReading::Kind;

// How many of the places the insect was last seen at a fault's message
// names: as many as the readers of a look half-way go by.
constexpr size_t LateMoveBack = 6;

std::string Place(const std::optional<Sighting>& s)
{
    return s ? "(" + std::to_string(s->x) + ", " + std::to_string(s->y) + ")" : std::string("nowhere");
}

bool NearEdge(const Box& box, const RgbImage& screen)
{
    return box.left < 30 || box.top < 30 || box.right + 30 > screen.width || box.bottom + 30 > screen.height;
}

} // namespace

LookRead ReadLook(const RgbImage& background, const Shot& shot, const std::vector<Sighting>& before)
{
    if (shot.reading.kind == Kind::Insect)
        return { LookKind::Frame, { shot.reading.insect } };
    if (std::vector<Sighting> drawn = TwoPanesAtOnce(background, shot.image, before); !drawn.empty())
        return { LookKind::TwoTicks, drawn };
    if (auto late = PictureWhereAPaneStood(background, shot.image, before))
        return { LookKind::LateMove, { late->first, late->second } };
    return {};
}

FlightSeen JudgeFlight(const std::vector<Shot>& shots, const RgbImage& background, const KeepLook& keep,
    const std::vector<Sighting>& seenBefore)
{
    auto sighted = [&](size_t i) { return i < shots.size() && shots[i].reading.kind == Kind::Insect; };
    FlightSeen flight;
    flight.looks = std::max(int(shots.size()) - 1, 0);
    // The insect's pace in this watch: the time of a move between two looks
    // that saw it.
    Clock::duration moving {};
    int moves = 0;
    for (size_t i = 0; i + 1 < shots.size(); ++i)
        if (sighted(i) && sighted(i + 1)) {
            moving += shots[i + 1].at - shots[i].at;
            moves += shots[i + 1].reading.insect.x != shots[i].reading.insect.x
                || shots[i + 1].reading.insect.y != shots[i].reading.insect.y;
        }
    Clock::duration tick = moves ? moving / moves : Clock::duration(50ms);
    // Where the insect's frames were seen drawn, in sightings and in looks
    // half-way: where a pane may stand.
    std::vector<Sighting> before = seenBefore;
    // The last plain sighting before a run of wrong looks.
    std::optional<Sighting> lastSeen;
    std::optional<Sighting> seenBeforeRun;
    int oddInARow = 0;
    size_t runStart = 0;
    for (size_t i = 0; i + 1 < shots.size(); ++i) {
        const ScreenReading& reading = shots[i].reading;
        // Wrong pictures that must not last: a pane's picture before its
        // place is Wine's alone, whatever it does.
        bool odd = reading.kind == Kind::Fault;
        if (reading.kind == Kind::Insect) {
            ++flight.seen;
            flight.frames.insert(reading.insect.frame);
            flight.places.insert({ reading.insect.x, reading.insect.y });
        } else if (odd) {
            LookRead read = ReadLook(background, shots[i], before);
            for (const Sighting& drawn : read.drawn)
                if (before.empty() || before.back() != drawn)
                    before.push_back(drawn);
            switch (read.kind) {
            case LookKind::TwoTicks: ++flight.doubled; break;
            case LookKind::LateMove:
                ++flight.late;
                odd = false;
                break;
            default:
                if (NearEdge(reading.difference.bounds, background)) {
                    if (keep && flight.atEdge < 3)
                        flight.edgeKept = keep("watch-edge-" + std::to_string(flight.atEdge + 1), shots[i].image);
                    ++flight.atEdge;
                } else {
                    // The first few pictures: enough to see what they are.
                    std::string kept = keep && flight.faults.size() < 3
                        ? keep("watch-fault-" + std::to_string(flight.faults.size() + 1), shots[i].image)
                        : std::string();
                    std::string seen;
                    for (size_t back = 0; back < LateMoveBack && back < before.size(); ++back)
                        seen += (back ? ", " : "") + Place(before[before.size() - 1 - back]);
                    flight.faults.push_back("look " + std::to_string(i + 1) + ": " + reading.Describe()
                        + (kept.empty() ? "" : " (kept in " + kept + ")") + "; the insect last seen at "
                        + (seen.empty() ? "nowhere" : seen));
                }
            }
            if (odd && oddInARow == 0) {
                runStart = i;
                seenBeforeRun = lastSeen;
            }
        } else if (i > 0 && sighted(i - 1)) {
            const Sighting& s = shots[i - 1].reading.insect;
            int reach = int(15 * ((shots[i].at - shots[i - 1].at) / 50ms + 1)) + 5;
            flight.gone += s.x > reach && s.y > reach && s.x + SpriteSide + reach < background.width
                && s.y + SpriteSide + reach < background.height;
        }
        if (!odd && oddInARow > 0) {
            // The run ends: a move half-way if its looks saw the wrong
            // picture for two of the insect's ticks at most (looks that a
            // loaded machine delays may see the insect a few steps on), or
            // if the insect is seen at most two steps on from where it was
            // last seen before it, looks of neither (a tick's erase, a
            // pane's picture late) passed over. At the screen's edge it may
            // be gone by then; and there, under a compositor, Wine shows a
            // window partly off the screen late: known, not judged.
            const std::optional<Sighting>& last = seenBeforeRun;
            std::optional<Sighting> next;
            for (size_t k = i; k < shots.size() && !next; ++k)
                if (sighted(k))
                    next = shots[k].reading.insect;
            Clock::duration seenFor = shots[i - 1].at - shots[runStart].at;
            bool transient = NearEdge(shots[runStart].reading.difference.bounds, background) || seenFor <= 2 * tick
                || (last && next && std::abs(next->x - last->x) <= 30 && std::abs(next->y - last->y) <= 30);
            if (!transient) {
                std::string kept;
                if (keep && flight.lasting.empty()) {
                    kept = keep("watch-lasting-first", shots[runStart].image);
                    keep("watch-lasting-last", shots[i - 1].image);
                }
                flight.lasting.push_back("looks " + std::to_string(runStart + 1) + " to " + std::to_string(i) + ": "
                    + shots[runStart].reading.Describe() + ", seen for " + std::to_string(seenFor / 1ms)
                    + " ms (a tick " + std::to_string(tick / 1ms) + " ms); the insect seen at " + Place(last)
                    + " before, at " + Place(next) + " after" + (kept.empty() ? "" : " (kept in " + kept + ")"));
            }
        }
        if (reading.kind == Kind::Insect) {
            lastSeen = reading.insect;
            if (before.empty() || before.back() != reading.insect)
                before.push_back(reading.insect);
        }
        oddInARow = odd ? oddInARow + 1 : 0;
    }
    if (oddInARow > 0 && shots[shots.size() - 2].at - shots[runStart].at > 2 * tick) {
        std::string kept = keep ? keep("watch-lasting-end", shots[runStart].image) : std::string();
        flight.lasting.push_back("the last " + std::to_string(oddInARow) + " looks: "
            + shots[runStart].reading.Describe() + (kept.empty() ? "" : " (kept in " + kept + ")"));
    }
    return flight;
}

FlightSeen WatchFlight(Desktop& desktop, milliseconds limit, size_t places, const std::vector<Sighting>& seenBefore)
{
    std::vector<Shot> shots;
    std::set<std::pair<int, int>> seenAt;
    Clock::time_point end = Clock::now() + limit;
    // One look more once enough is seen: the last look only tells what the
    // one before it was.
    for (Clock::time_point next = Clock::now(); shots.empty() || shots.back().at < end; next += 20ms) {
        bool enough = seenAt.size() >= places;
        RgbImage image = desktop.X().Capture();
        ScreenReading reading = ReadScreen(desktop.Background(), image);
        bool fault = reading.kind == Kind::Fault;
        if (reading.kind == Kind::Insect)
            seenAt.insert({ reading.insect.x, reading.insect.y });
        shots.push_back({ Clock::now(), reading, fault ? std::move(image) : RgbImage {} });
        if (enough)
            break;
        std::this_thread::sleep_until(next + 20ms);
    }
    FlightSeen flight = JudgeFlight(shots, desktop.Background(),
        [&](const std::string& name, const RgbImage& image) { return desktop.SaveArtifact(name, image); }, seenBefore);
    std::cout << "seen in " << flight.seen << " of " << flight.looks << " looks at " << flight.places.size()
              << " places; " << flight.doubled << " with two frames, " << flight.late << " a picture before its place, "
              << flight.atEdge << " wrong at the edge; gone from sight in " << flight.gone << "; "
              << flight.faults.size() << " faults\n";
    return flight;
}

testing::AssertionResult SeenExactly(const FlightSeen& flight, bool inWindow)
{
    int allowed = flight.looks / 3;
    int halfway = flight.doubled + flight.late + flight.atEdge;
    if (!flight.lasting.empty())
        return testing::AssertionFailure() << flight.lasting.size() << " lasting wrong pictures, the first "
                                           << flight.lasting.front();
    if (!flight.faults.empty())
        return testing::AssertionFailure() << flight.faults.size() << " faults, the first " << flight.faults.front();
    if (!inWindow && halfway > 0)
        return testing::AssertionFailure() << halfway << " looks show what only a window's two panes show ("
                                           << flight.doubled << " two frames, " << flight.late
                                           << " a picture before its place, " << flight.atEdge
                                           << " wrong at the edge); drawn on the screen";
    if (halfway > allowed)
        return testing::AssertionFailure() << halfway << " of " << flight.looks << " looks caught a move half-way ("
                                           << flight.doubled << " two frames, " << flight.late
                                           << " a picture before its place, " << flight.atEdge << " wrong at the edge"
                                           << (flight.edgeKept.empty() ? "" : ", one of those kept in " + flight.edgeKept)
                                           << ")";
    if (flight.gone > allowed)
        return testing::AssertionFailure() << "gone from sight in " << flight.gone << " of " << flight.looks
                                           << " looks";
    return testing::AssertionSuccess();
}

} // namespace tarvick::e2e
