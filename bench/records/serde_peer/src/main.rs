//! serde_json reading tunnels.json into typed records and writing them back pretty, as a Rust
//! program would: the peer that bench/records/records_bench sets beside our reader and writer.
//!
//!     veltrun_serde_peer FILE [ITERATIONS]   times each kind ITERATIONS times (default 20)
//!                                            and prints the medians, one "kind_ms N" a line
//!     veltrun_serde_peer --serve FILE        answers records_bench on stdin/stdout, below
//!
//! Serving, it reads FILE, says "ready TUNNELS" and then answers one command a line:
//! "read", "read_bytes", "write" and "read_write" each run once, timed here, and answer
//! "NANOSECONDS COUNT"; "save PATH" writes the pretty form of FILE's tunnels to PATH and answers
//! "ok". Timing here leaves the pipe out of every figure. Any failure ends the program with a
//! message on stderr.

use std::io::{self, BufRead, Write};
use std::time::Instant;

use serde::{Deserialize, Serialize};

// The records as the C++ side declares them (src/records/records.hpp), keys in the same order,
// so a pretty write gives back the very bytes that were read. An Option field may be absent
// or null when read and is written as null when None, as ours does.
#[derive(Serialize, Deserialize)]
#[serde(rename_all = "camelCase")]
struct Proxy {
    name: String,
    #[serde(rename = "type")]
    kind: String,
    local_ip: String,
    local_port: u32,
    remote_port: Option<u32>,
    custom_domain: Option<String>,
}

#[derive(Serialize, Deserialize)]
#[serde(rename_all = "camelCase")]
struct Tunnel {
    id: String,
    name: String,
    source: String,
    server_addr: String,
    server_port: u32,
    token: Option<String>,
    proxies: Vec<Proxy>,
    raw_ini: String,
    api_client_id: Option<u32>,
    created_at: u64,
}

// What every timed run gives back: the proxies it read, or the bytes it wrote. Using the
// result keeps the optimiser from dropping the work.
fn proxies(tunnels: &[Tunnel]) -> usize {
    tunnels.iter().map(|t| t.proxies.len()).sum()
}

fn read(text: &str) -> Result<Vec<Tunnel>, String> {
    serde_json::from_str(text).map_err(|e| format!("serde_json cannot read the file: {e}"))
}

// A program rewriting the file it read knows about how long the text will be: the output is
// written into one allocation, as our writer does after estimating its length.
fn write(tunnels: &[Tunnel], capacity: usize) -> Vec<u8> {
    let mut out = Vec::with_capacity(capacity);
    serde_json::to_writer_pretty(&mut out, tunnels).expect("writing into memory cannot fail");
    out
}

// One timed run of `kind`; the result is dropped inside the time, as a C++ benchmark loop
// destroys its result before the next iteration.
fn run(kind: &str, text: &str, tunnels: &[Tunnel]) -> Result<(u128, usize), String> {
    let start = Instant::now();
    let count = match kind {
        "read" => proxies(&read(text)?),
        "read_bytes" => proxies(
            &serde_json::from_slice::<Vec<Tunnel>>(text.as_bytes())
                .map_err(|e| format!("serde_json cannot read the file: {e}"))?,
        ),
        "write" => write(tunnels, text.len()).len(),
        "read_write" => write(&read(text)?, text.len()).len(),
        _ => return Err(format!("no such command: {kind}")),
    };
    Ok((start.elapsed().as_nanos(), count))
}

const KINDS: [&str; 4] = ["read", "read_bytes", "write", "read_write"];

fn serve(text: &str) -> Result<(), String> {
    let tunnels = read(text)?;
    fn answer(out: &mut impl Write, line: String) -> Result<(), String> {
        writeln!(out, "{line}").and_then(|_| out.flush()).map_err(|e| format!("stdout: {e}"))
    }
    let mut out = io::stdout().lock();
    answer(&mut out, format!("ready {}", tunnels.len()))?;
    for line in io::stdin().lock().lines() {
        let line = line.map_err(|e| format!("stdin: {e}"))?;
        if let Some(path) = line.strip_prefix("save ") {
            std::fs::write(path, write(&tunnels, text.len()))
                .map_err(|e| format!("cannot write {path}: {e}"))?;
            answer(&mut out, "ok".to_string())?;
        } else {
            let (nanoseconds, count) = run(&line, text, &tunnels)?;
            answer(&mut out, format!("{nanoseconds} {count}"))?;
        }
    }
    Ok(())
}

fn medians(text: &str, iterations: usize) -> Result<(), String> {
    let tunnels = read(text)?;
    for kind in KINDS {
        let mut times = Vec::with_capacity(iterations);
        for _ in 0..iterations {
            times.push(run(kind, text, &tunnels)?.0);
        }
        times.sort_unstable();
        let middle = times.len() / 2;
        let median = if times.len() % 2 == 0 {
            (times[middle - 1] + times[middle]) as f64 / 2.0
        } else {
            times[middle] as f64
        };
        println!("{kind}_ms {:.3}", median / 1e6);
    }
    Ok(())
}

fn main() {
    let args: Vec<String> = std::env::args().skip(1).collect();
    let load = |path: &str| {
        std::fs::read_to_string(path).map_err(|e| format!("cannot read {path}: {e}"))
    };
    let result = match args.iter().map(String::as_str).collect::<Vec<_>>()[..] {
        ["--serve", path] => load(path).and_then(|text| serve(&text)),
        [path] => load(path).and_then(|text| medians(&text, 20)),
        [path, iterations] => match iterations.parse::<usize>() {
            Ok(n) if n > 0 => load(path).and_then(|text| medians(&text, n)),
            _ => Err(format!("not a count of iterations: {iterations}")),
        },
        _ => Err("usage: veltrun_serde_peer FILE [ITERATIONS] | --serve FILE".to_string()),
    };
    if let Err(message) = result {
        eprintln!("veltrun_serde_peer: {message}");
        std::process::exit(1);
    }
}
