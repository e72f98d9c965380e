#!/usr/bin/perl
# Cost of $r->eval($f) on a typical broadband chain against the cheapest
# two-value accessor, $paz->normalization, from Perl in one run.
#
# With --floor PATH/response_floor, each run also times the library's call
# for the chain in C (response_floor --one): in a stream, and one after
# another as a Perl loop makes them, each waiting for the last one's value;
# against eval's cost beyond the accessor's.
#
#   perl -Mblib bench/eval_vs_accessor.pl [--floor PATH/response_floor] [iterations] [runs]
use strict;
use warnings;
use File::Temp ();
use Time::HiRes qw(time);
use Response;

my $floor;
(undef, $floor) = splice @ARGV, 0, 2 if @ARGV >= 2 && $ARGV[0] eq '--floor';
my $iterations = shift // 2_000_000;
my $runs = shift // 7;

# A symmetric low-pass FIR of `n` taps (Hamming-windowed sinc), as JSON.
sub fir {
    my ($n, $rate, $decimation) = @_;
    my $pi = 4 * atan2(1, 1);
    my $fc = 0.4 / $decimation;
    my $m = ($n - 1) / 2;
    my @h = map {
        my $x = $_ - $m;
        my $sinc = $x == 0 ? 2 * $fc : sin(2 * $pi * $fc * $x) / ($pi * $x);
        $sinc * (0.54 - 0.46 * cos(2 * $pi * $_ / ($n - 1)));
    } 0 .. $n - 1;
    my $sum = 0;
    $sum += $_ for @h;
    $_ /= $sum for @h;
    $h[ $n - 1 - $_ ] = $h[$_] for 0 .. $n / 2 - 1;   # exactly symmetric
    return sprintf '{"type": "FIR", "samplerate": %s, "decimation_factor": %d, "midpoint": %s, '
        . '"numerator": [%s]}', $rate, $decimation, $m, join(', ', map { sprintf '%.17g', $_ } @h);
}

my $chain = join ",\n  ",
    '{"type": "PAZ", "gain": 1500, "gain_frequency": 1, "normalization": 2.3e17, "frequency": 1, '
    . '"poles": [[-0.037004, 0.037016], [-0.037004, -0.037016], [-251.33, 0], [-131.04, -467.29], '
    . '[-131.04, 467.29]], "zeros": [[0, 0], [0, 0]]}',
    fir(64, 5120, 8), fir(72, 640, 2), fir(64, 320, 2), fir(64, 160, 4);
my $tmp = File::Temp->new(SUFFIX => '.json');
print {$tmp} qq({"format": "response/1", "instrument": "broadband bench",\n "stages": [\n  $chain\n]}\n);
close $tmp;
# BENCH_KEEP=path keeps a copy of the chain for other measurements.
if ($ENV{BENCH_KEEP}) { require File::Copy; File::Copy::copy($tmp->filename, $ENV{BENCH_KEEP}) }

my $r = Response::get_response_from_file($tmp->filename);
my ($paz) = map { $_->params } grep { $_->id eq 'PAZ' } $r->groups;
my $f = 1.0;
my @check = $r->eval($f);
printf "chain: 1 PAZ (5 poles, 2 zeros) + FIR 64, 72, 64, 64 taps; |H(1 Hz)| = %.6g, phase %.3f deg\n", @check;

# The three loops take turns, run after run, so that a busy spell of the
# machine is seen by all of them alike; the best run of each counts.
my %loops = (
    accessor => sub { for (1 .. $iterations) { my ($a, $b) = $paz->normalization } },
    eval     => sub { for (1 .. $iterations) { my ($a, $b) = $r->eval($f) } },
    empty    => sub { for (1 .. $iterations) { my ($a, $b) = ($f, $f) } },
);
my %best = map { $_ => 9**9**9 } keys %loops;
my @paired;    # eval / accessor within each run
my (@stream, @chained, @beyond);    # the library's call and conversion in C; eval - accessor
for (1 .. $runs) {
    my %dt;
    for my $name (qw(accessor eval empty)) {
        my $t0 = time;
        $loops{$name}->();
        $dt{$name} = time - $t0;
        $best{$name} = $dt{$name} if $dt{$name} < $best{$name};
    }
    push @paired, $dt{eval} / $dt{accessor};
    next unless $floor;
    my ($call, $polar, $chained) = qx{"$floor" --one "${\ $tmp->filename}" $f} =~ /^one (\S+) polar (\S+) chained (\S+)/
        or die "$floor --one gave no time\n";
    push @stream, $call + $polar;
    push @chained, $chained;
    push @beyond, ($dt{eval} - $dt{accessor}) / $iterations * 1e9;
}
my ($accessor, $eval, $empty) = map { $best{$_} / $iterations * 1e9 } qw(accessor eval empty);
my $median = sub { my @s = sort { $a <=> $b } @_; $s[$#s / 2] };

printf "iterations %d, best of %d runs\n", $iterations, $runs;
printf "loop with a list assignment alone: %7.1f ns\n", $empty;
printf "\$paz->normalization:               %7.1f ns/call\n", $accessor;
printf "\$r->eval(\$f):                      %7.1f ns/call\n", $eval;
printf "ratio eval / accessor:              %7.2f (target <= 2)\n", $eval / $accessor;
printf "... the same ratio within each run: %7.2f median; runs: %s\n", $median->(@paired),
    join(' ', map { sprintf '%.2f', $_ } @paired);
if ($floor) {
    printf "the library in C (eval_response, sqrt, atan2): %.1f ns a call in a stream, %.1f ns one after another, "
        . "against eval - accessor %.1f ns (medians of %d runs)\n", $median->(@stream), $median->(@chained),
        $median->(@beyond), $runs;
}
