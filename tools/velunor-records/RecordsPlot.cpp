// The plot: gnuplot draws what this writes into a folder of its own. gnuplot gets only that folder's
// names, as separate arguments and without a shell; the PNG is copied to where the user asked afterwards,
// so no text of the user's ever reaches gnuplot's command language or a command line.
#include "tools/common/ValueTypes.h"
#include "tools/os/ChildProcess.h"
#include "tools/velunor-records/RecordsReport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {

// A folder under the system's temporary folder, removed with everything in it when this goes.
class CScratchFolder {
public:
    CScratchFolder() {
        std::random_device random;
        const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
        for (int iTry = 0; iTry < 100 && m_path.empty(); ++iTry) {
            const fs::path path = fs::temp_directory_path() / ("velunor-plot-" + std::to_string(random()) +
                                                               "-" + std::to_string(ticks + iTry));
            std::error_code error;
            if (fs::create_directory(path, error)) {
                m_path = path;
            }
        }
    }
    ~CScratchFolder() {
        if (!m_path.empty()) {
            std::error_code error;
            fs::remove_all(m_path, error);
        }
    }
    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

// gnuplot reads these names; a backslash would be an escape in its strings.
std::string ForwardSlashes(const fs::path& path) {
    std::string strText = path.string();
    std::replace(strText.begin(), strText.end(), '\\', '/');
    return strText;
}

} // namespace

bool DrawPlot(const CFileContents& contents, const std::vector<int>& types, const std::string& strPng,
              std::string& strError) {
    const std::vector<CFrameRow> rows = FrameRows(contents);
    if (rows.empty() || types.empty()) {
        strError = "there is nothing to plot: the file holds no frames";
        return false;
    }
    // One sensor's view: every sensor receives the same records.
    int iSensor = rows.front().m_iSensor;
    bool bNumbered = true;
    for (const CFrameRow& row : rows) {
        iSensor = std::min(iSensor, row.m_iSensor);
        bNumbered = bNumbered && row.m_bNumbered;
    }
    // The simulator's vehicle time where every frame has it; otherwise the records' arrival ticks.
    auto timeOf = [bNumbered](const CFrameRow& row) { return bNumbered ? row.m_dwVehicleMs : row.m_dwTick; };
    DWORD dwOrigin = timeOf(rows.front());
    for (const CFrameRow& row : rows) {
        if (row.m_iSensor == iSensor && static_cast<int32_t>(timeOf(row) - dwOrigin) < 0) {
            dwOrigin = timeOf(row);
        }
    }

    CScratchFolder folder;
    if (folder.Path().empty()) {
        strError = "no temporary folder could be made for gnuplot's files";
        return false;
    }
    std::ofstream script(folder.Path() / "plot.gp");
    script << "set terminal pngcairo size 900," << 60 + 200 * types.size() << " font \"sans,9\"\n"
           << "set output ARG1\n"
           << "set multiplot layout " << types.size() << ",1 title \"sensor " << iSensor
           << "\"\n"
           // Enough digits that the ticks of a slowly changing large value (the odometer) differ.
           << "set format y \"%.10g\"\n"
           << "set grid\nunset key\nset xlabel \""
           << (bNumbered ? "vehicle time (s)" : "arrival tick of the record's first frame (s)") << "\"\n";
    for (const int iType : types) {
        std::vector<std::pair<double, double>> points;
        for (const CFrameRow& row : rows) {
            for (const tagCRITICALPARAMENTRY& entry : row.m_values) {
                if (row.m_iSensor == iSensor && entry.nType == iType && std::isfinite(entry.dValue)) {
                    points.emplace_back(static_cast<int32_t>(timeOf(row) - dwOrigin) / 1000.0, entry.dValue);
                }
            }
        }
        std::stable_sort(points.begin(), points.end(),
                         [](const std::pair<double, double>& a, const std::pair<double, double>& b) {
                             return a.first < b.first;
                         });
        const std::string strName = "type" + std::to_string(iType) + ".dat";
        std::ofstream data(folder.Path() / strName);
        data.precision(10);
        // A blank line breaks gnuplot's line: frames missing for longer than a few steps show as a gap.
        std::vector<double> steps;
        for (size_t i = 1; i < points.size(); ++i) {
            steps.push_back(points[i].first - points[i - 1].first);
        }
        std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2),
                         steps.end());
        const double dBreak = steps.empty() ? 0 : 5 * steps[steps.size() / 2];
        for (size_t i = 0; i < points.size(); ++i) {
            if (i > 0 && dBreak > 0 && points[i].first - points[i - 1].first > dBreak) {
                data << '\n';
            }
            data << points[i].first << ' ' << points[i].second << '\n';
        }
        const std::string strLabel = ValueTypeLabel(iType);
        script << "set ylabel \"" << strLabel << "\"\n";
        if (points.empty()) {
            script << "set label 1 \"no values\" at graph 0.5,0.5 center\nplot [0:1][0:1] 2 notitle\nunset "
                      "label 1\n";
        } else {
            script << "plot ARG2.\"/" << strName << "\" using 1:2 with lines linewidth 1.5\n";
        }
    }
    script << "unset multiplot\n";
    script.close();
    if (!script) {
        strError = "gnuplot's script could not be written";
        return false;
    }

    const fs::path png = folder.Path() / "plot.png";
    const int iStatus = CChildProcess::Run({"gnuplot", "-c", ForwardSlashes(folder.Path() / "plot.gp"),
                                            ForwardSlashes(png), ForwardSlashes(folder.Path())});
    if (iStatus == CChildProcess::kNotFound) {
        strError = "gnuplot is not installed: on Debian or Ubuntu, apt-get install gnuplot-nox (elsewhere, "
                   "install gnuplot and put it on the PATH)";
        return false;
    }
    std::error_code error;
    if (iStatus != 0 || !fs::exists(png, error)) {
        strError = "gnuplot failed (exit status " + std::to_string(iStatus) + ")";
        return false;
    }
    fs::copy_file(png, fs::path(strPng), fs::copy_options::overwrite_existing, error);
    if (error) {
        strError = "the plot could not be written to the file given: " + error.message();
        return false;
    }
    return true;
}
