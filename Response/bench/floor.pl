#!/usr/bin/perl
# $r->eval($f) from Perl on each named chain of the floor benchmark, against
# $paz->normalization on the same chain and as a multiple of the chain's
# floor (its operation count over the core's multiply-add rate, which
# PATH/response_floor --rate measures at the start of each round); with the
# library's own time for the chain in C (PATH/response_floor --one, each
# round): its calls in a stream, and one after another as a Perl loop makes
# them, each waiting for the last one's value, against eval's cost beyond
# normalization.
#
#   perl -Mblib bench/floor.pl PATH/response_floor [iterations] [rounds]
use strict;
use warnings;
use FindBin;
use Time::HiRes qw(time);
use Response;

my $floor = shift or die "usage: $0 PATH/response_floor [iterations] [rounds]\n";
my $iterations = shift // 300_000;
my $rounds = shift // 7;
my $data = "$FindBin::Bin/../../tests/data";
my $f = 1.0;

# The rate (flop/ns) and the chains' counts, measured now.
sub measure {
    my %out = (chains => []);
    for (qx{"$floor" --rate}) {
        $out{rate} = $1 if /^rate (\S+)/;
        push @{ $out{chains} }, { name => $1, flops => $2, path => $3 } if /^chain (\S+) (\d+) (\S+)/;
    }
    die "$floor --rate gave no rate\n" unless $out{rate};
    return \%out;
}

my $first = measure();
my @chains = map {
    my $r = Response::get_response_from_file("$data$_->{path}");
    my ($paz) = map { $_->params } grep { $_->id eq 'PAZ' } $r->groups;
    +{ %$_, r => $r, paz => $paz, ratio => [], floor_x => [], eval_ns => [], accessor_ns => [], stream_ns => [], chained_ns => [] }
} @{ $first->{chains} };

for my $round (1 .. $rounds) {
    my $rate = measure()->{rate};
    for my $c (@chains) {
        my ($r, $paz) = @$c{qw(r paz)};
        my $t0 = time;
        for (1 .. $iterations) { my ($a, $b) = $paz->normalization }
        my $t1 = time;
        for (1 .. $iterations) { my ($a, $b) = $r->eval($f) }
        my $t2 = time;
        my ($accessor, $eval) = map { $_ / $iterations * 1e9 } $t1 - $t0, $t2 - $t1;
        push @{ $c->{accessor_ns} }, $accessor;
        push @{ $c->{eval_ns} }, $eval;
        push @{ $c->{ratio} }, $eval / $accessor;
        push @{ $c->{floor_x} }, $eval / ($c->{flops} / $rate);
        my ($call, $polar, $chained) = qx{"$floor" --one "$data$c->{path}" $f} =~ /^one (\S+) polar (\S+) chained (\S+)/
            or die "$floor --one gave no time for $c->{path}\n";
        push @{ $c->{stream_ns} }, $call + $polar;
        push @{ $c->{chained_ns} }, $chained;
    }
}
my $median = sub { my @s = sort { $a <=> $b } @_; $s[$#s / 2] };
for my $c (@chains) {
    my ($eval, $accessor) = map { $median->(@{ $c->{$_} }) } qw(eval_ns accessor_ns);
    printf "floor %-8s from Perl: \$r->eval %6.1f ns = %5.2f x floor, \$paz->normalization %5.1f ns; "
        . "eval / normalization %4.2f median of %d rounds: %s\n", $c->{name}, $eval, $median->(@{ $c->{floor_x} }),
        $accessor, $median->(@{ $c->{ratio} }), $rounds, join(' ', map { sprintf '%.2f', $_ } @{ $c->{ratio} });
    printf "floor %-8s the library in C (eval_response, sqrt, atan2): %.1f ns a call in a stream, %.1f ns one "
        . "after another, against eval - normalization %.1f ns\n", $c->{name}, $median->(@{ $c->{stream_ns} }),
        $median->(@{ $c->{chained_ns} }), $eval - $accessor;
}
