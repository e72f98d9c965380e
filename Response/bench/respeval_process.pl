#!/usr/bin/perl
# respeval as a whole process, output to /dev/null, against two yardsticks
# in one run (each pair taken in turn, round after round; medians of the
# pairs' ratios):
#   - at its default 200 frequencies, against perl -MGetopt::Long -MResponse -e1
#     (the modules every run needs);
#   - at 100 000 frequencies as CSV, against a bare Perl loop that loads the
#     same response, calls $r->eval at each frequency and prints each row
#     with printf "%.17g,%.17g,%.17g\n".
#
#   perl -Mblib bench/respeval_process.pl [rounds]
use strict;
use warnings;
use File::Spec;
use FindBin;
use Time::HiRes qw(time);

my $rounds = shift // 11;
my $respeval = "$FindBin::Bin/../bin/respeval";
my $file = "$FindBin::Bin/../../tests/data/resp/RESP.IU.ANMO.00.BHZ#IU.ANMO.00.BHZ\@2001-01-01";
my @inc = map { "-I" . File::Spec->rel2abs($_) } grep { !ref } @INC;

my $bare = <<'EOF';
use strict; use warnings; use Response;
my $r = Response::get_response_from_file($ARGV[0]);
my $n = 100000; my ($lo, $hi) = (log(0.001), log(10)); my $step = ($hi - $lo) / ($n - 1);
for my $k (0 .. $n - 1) { my $f = exp($lo + $k * $step); my ($a, $p) = $r->eval($f); printf "%.17g,%.17g,%.17g\n", $f, $a, $p }
EOF

# Wall seconds of one run of a command, its output to /dev/null.
sub seconds {
    my @cmd = @_;
    my $t0 = time;
    my $pid = fork // die "fork: $!";
    if (!$pid) {
        open(STDOUT, '>', File::Spec->devnull) or die $!;
        exec { $cmd[0] } @cmd or die "$cmd[0]: $!";
    }
    waitpid($pid, 0);
    die "@cmd failed\n" if $?;
    return time - $t0;
}

sub compare {
    my ($what, $run, $yardstick) = @_;
    my (@ra, @rb, @ratio);
    seconds(@$run), seconds(@$yardstick);    # warm the caches
    for (1 .. $rounds) {
        push @ra, seconds(@$run);
        push @rb, seconds(@$yardstick);
        push @ratio, $ra[-1] / $rb[-1];
    }
    my $median = sub { my @s = sort { $a <=> $b } @_; $s[$#s / 2] };
    printf "%s: %.1f ms against %.1f ms, ratio %.2f (median of %d pairs)\n", $what, 1e3 * $median->(@ra),
        1e3 * $median->(@rb), $median->(@ratio), $rounds;
}

compare('respeval, 200 frequencies / perl -MGetopt::Long -MResponse -e1 (target <= 1.5)',
        [$^X, @inc, $respeval, $file], [$^X, @inc, '-MGetopt::Long', '-MResponse', '-e1']);
compare('respeval --count 100000 --format csv / a bare loop of eval and printf (target <= 1)',
        [$^X, @inc, $respeval, '--count', 100000, '--fmin', 0.001, '--fmax', 10, '--format', 'csv', $file],
        [$^X, @inc, '-e', $bare, $file]);
