#!/usr/bin/env bash
# bench/report.py on copies of the published data, each changed in one way:
# --check must name a sentence of bench/README.md that the data no longer
# bears out, and --compare must name another load or method first and judge
# the machines on what describes a machine alone. Runs nothing but the
# report.
set -euo pipefail
cd "$(dirname "$0")/.."

out=build/bench-report
mkdir -p "$out"
failed=0

# changed NAME PYTHON: the published data with PYTHON run on it as `data`, into $out/NAME.json.
changed() {
	/usr/bin/python3 - "$out/$1.json" "$2" <<'PY'
import json, sys
with open("bench/terminals.json") as file:
    data = json.load(file)
terminal = {t["key"]: t for t in data["terminals"]}
exec(sys.argv[2])
with open(sys.argv[1], "w") as file:
    json.dump(data, file)
PY
}

# Each case: its name, the change, the command's arguments (DATA for the
# changed file), and a line the output must hold. The method case gives
# the copy a method other than the published data's, older or newer; the
# last names a file that is not there.
cases=(
	"st-late|for run in terminal['st']['runs']: run['drawn'] += 0.02|--check DATA|the data does not bear out \"share bare st"
	"load|data['load']['start'][0] += 6|--compare bench/terminals.json DATA|- The load: the load average was"
	"other-method|data['method'] = 1 if data.get('method', 1) > 1 else 2|--compare bench/terminals.json DATA|- The method: "
	"unnamed-output|del data['displays']['x']['outputs'][0]['output']|--compare bench/terminals.json DATA|The same machine at the same load: a change is judged on the milliseconds."
	"newer-xterm|terminal['xterm']['version'] = '390'|--compare bench/terminals.json DATA|The same machine at the same load: a change is judged on the milliseconds."
	"kernel|data['machine']['kernel'] = '6.1.0'|--compare bench/terminals.json DATA|The machines differ: a change is judged on the ratio."
	"absent|pass|--compare bench/terminals.json build/bench-report/no-such-file.json|report.py: build/bench-report/no-such-file.json: No such file or directory"
)
for case in "${cases[@]}"; do
	IFS='|' read -r name change command wanted <<<"$case"
	changed "$name" "$change"
	read -ra args <<<"${command//DATA/$out/$name.json}"
	/usr/bin/python3 bench/report.py "${args[@]}" >"$out/$name.said" 2>&1 || true
	if ! grep -qF -- "$wanted" "$out/$name.said"; then
		echo "bench report: $name: bench/report.py ${args[*]} did not say: $wanted" >&2
		sed 's/^/  /' "$out/$name.said" | head -20 >&2
		failed=1
	fi
done
[ "$failed" = 0 ] && echo "bench report: ${#cases[@]} changed copies of the data, each judged as it should be"
exit "$failed"
